// FrameDecoder::decodeTiles: a frame or refine payload as the viewer decodes it. The first byte picks the
// tile format, the next two the stream's grid (up to 16 × 16 tiles, so that a buffer stays small); the
// rest is the payload.
#include "core/messages/FrameCodec.h"
#include "core/messages/MessageHeader.h"
#include "fuzz/FuzzCheck.h"
#include "os/dispatch/ThreadPool.h"
#include "viewer/decoding/FrameDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    if (size < 3) {
        return 0;
    }
    static ThreadPool serial(1);
    static BufferPool pool;
    const TileFormat format = (data[0] & 1) != 0 ? TileFormat::bgra : TileFormat::bc7;
    const StreamConfig config{1 + (data[1] % 16) * 64 + data[1] / 16, 1 + (data[2] % 16) * 64 + data[2] / 16,
                              1, StreamColour::displayP3};
    const std::span payload(data + 3, size - 3);
    try {
        DecodedFrame frame = FrameDecoder::decodeTiles(payload, format, config, pool, serial);
        const std::uint64_t total = TileGrid::of(config).total();
        fuzz::require(frame.buffer != nullptr, "a decoded frame without a buffer");
        fuzz::require(frame.format == format && frame.byteCount == payload.size(), "frame facts wrong");
        fuzz::require(frame.tiles.size() == readU32(payload.data(), 4), "tile count wrong");
        fuzz::require(frame.buffer->capacity() >= frame.tiles.size() * static_cast<std::size_t>(format.bytes),
                      "a buffer too small for its tiles");
        for (const std::uint32_t tile : frame.tiles) {
            fuzz::require(tile < total, "a tile outside the grid passed");
        }
        pool.give(std::move(frame.buffer));
    } catch (const ProtocolError&) {
    }
    return 0;
}
