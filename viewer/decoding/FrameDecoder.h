#pragma once

#include "core/messages/StreamConfig.h"
#include "core/messages/TileFormat.h"
#include "os/dispatch/ParallelFor.h"
#include "viewer/decoding/BufferPool.h"
#include "viewer/decoding/DecodedFrame.h"

#include <cstdint>
#include <span>

namespace kestrova::FrameDecoder {

// Checks a frame or refine payload against the stream's grid and decodes its chunks in parallel into
// one buffer from `pool`: BC7 buffers hold the whole grid so that one size serves every frame of a
// stream, exact buffers just the refine's tiles. Throws ProtocolError for a payload the host cannot
// have meant ("short frame", "bad frame header", "frame data out of range", "corrupt frame data"),
// with the pool's buffer given back, and std::bad_alloc when the buffer cannot be had.
DecodedFrame decodeTiles(std::span<const std::uint8_t> payload, TileFormat format, const StreamConfig& config,
                         BufferPool& pool, ParallelFor& parallel);

} // namespace kestrova::FrameDecoder
