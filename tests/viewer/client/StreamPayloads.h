#pragma once

#include "core/messages/ByteWriter.h"
#include "core/messages/TileFormat.h"

#include <cstdint>
#include <vector>

namespace kestrova::test {

// A frame (BC7) or refine (exact pixels) payload with one tile, at index `tile`, stored raw.
inline std::vector<std::uint8_t> oneTilePayload(std::uint32_t id, TileFormat format, std::uint32_t tile = 0) {
    ByteWriter writer;
    writer.u32(id);
    writer.u32(1);
    writer.u32(1);
    writer.u32(tile);
    writer.u32(format.bytes);
    writer.bytes(std::vector<std::uint8_t>(static_cast<std::size_t>(format.bytes), 0x5A));
    return writer.data;
}

// The smallest bytes that pass as an ICC profile on the wire: 128 bytes with the file signature.
inline std::vector<std::uint8_t> wireProfile(std::uint8_t fill = 1) {
    std::vector<std::uint8_t> icc(128, fill);
    icc[36] = 'a';
    icc[37] = 'c';
    icc[38] = 's';
    icc[39] = 'p';
    return icc;
}

} // namespace kestrova::test
