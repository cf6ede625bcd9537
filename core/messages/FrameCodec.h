#pragma once

#include "core/messages/TileFormat.h"

#include <algorithm>
#include <cstdint>

namespace kestrova::FrameCodec {

// Frame id, tile count and chunk count come before the tile indices.
inline constexpr int fixedHeaderSize = 12;

// Tile counts may come from a peer, so the arithmetic is 64-bit and cannot wrap.
constexpr std::int64_t chunkCount(std::int64_t tiles, TileFormat format) {
    return tiles <= 0 ? 0 : (tiles + format.perChunk - 1) / format.perChunk;
}

// Raw size of chunk `index`, defined for 0 ≤ index < chunkCount(tiles, format).
constexpr std::int64_t rawChunkSize(std::int64_t index, std::int64_t tiles, TileFormat format) {
    return std::int64_t{format.bytes} *
           std::min<std::int64_t>(format.perChunk, tiles - index * format.perChunk);
}

} // namespace kestrova::FrameCodec
