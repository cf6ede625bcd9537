/*
 * Packs random tile lists with FramePacker, decodes the payload with FrameDecoder, and compares
 * the result with the source tile by tile. Packer and decoder share one ParallelFor, first with
 * one thread and then with four. Packer, buffer pool and random generator are made once per thread
 * setting and carried through all tile counts, so memory used for one list is there for the next.
 */
#include "core/messages/MessageHeader.h"
#include "core/messages/StreamConfig.h"
#include "host/capture/FramePacker.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/fakes/FakeTileSource.h"
#include "viewer/decoding/FrameDecoder.h"

#include <cstring>
#include <random>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// What the host packs, the viewer decodes to the same tile bytes, in the same order, for both formats,
// many tile counts and either compression setting.
TEST(PackRoundTrip, TilesArriveUnchanged) {
    const StreamConfig config{1920, 1080, 1, StreamColour::displayP3}; // 30 × 17 = 510 tiles
    const auto gridTiles = static_cast<std::uint32_t>(config.tileCount());
    ThreadPool serial{1};
    ThreadPool four(4);

    for (const auto& [type, format] :
         {std::pair{MessageType::frame, TileFormat::bc7}, std::pair{MessageType::refine, TileFormat::bgra}}) {
        test::FakeTileSource source(format, gridTiles);
        for (std::uint32_t t = 0; t < gridTiles; ++t) {
            switch (t % 4) {
            case 0:
                source.fillRandom(t, t);
                break;
            case 1:
                source.fillPatterned(t);
                break;
            default:
                // The index is at most 509, so t / 4 is at most 127 and fits the byte.
                source.fillConstant(t, static_cast<std::uint8_t>(t / 4));
            }
        }
        // The casts give both list entries the same pointer type, which the braced list needs.
        for (ParallelFor* parallel : {static_cast<ParallelFor*>(&serial), static_cast<ParallelFor*>(&four)}) {
            FramePacker packer(*parallel);
            BufferPool pool;
            // The fixed seed is set anew for each thread setting, so both get the same lists.
            std::mt19937 random(7);
            // Chunks hold 8 or 32 tiles depending on the format, so the counts sit just below, at
            // and just above both limits, along with an empty list.
            for (const std::uint32_t count : {0U, 1U, 7U, 8U, 9U, 31U, 32U, 33U, 64U, 100U, 510U}) {
                std::vector<std::uint32_t> tiles(count);
                for (std::uint32_t& t : tiles) {
                    // Drawing with repetition gives unsorted lists that may name a tile twice;
                    // neither may be sorted or merged on the way.
                    t = random() % gridTiles;
                }
                for (const bool compress : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << count << " tiles of " << format.bytes << " bytes, "
                                                      << (compress ? "compressed" : "raw") << ", "
                                                      << parallel->threadCount() << " threads");
                    const std::uint32_t id = 1000 + count;
                    const auto message = packer.pack(type, format, id, tiles, source, compress);
                    ASSERT_EQ(parseHeader(message).length, message.size() - 8);
                    // The decoder takes the payload without the 8-byte header. The span only
                    // points into the message, which therefore has to outlive it.
                    const std::span payload = std::span(message).subspan(8);
                    const DecodedFrame frame =
                        FrameDecoder::decodeTiles(payload, format, config, pool, *parallel);
                    EXPECT_EQ(frame.id, id);
                    EXPECT_EQ(frame.tiles, tiles);
                    EXPECT_EQ(frame.byteCount, payload.size());
                    EXPECT_EQ(frame.format, format);
                    const auto tileBytes = static_cast<std::size_t>(format.bytes);
                    for (std::size_t k = 0; k < tiles.size(); ++k) {
                        ASSERT_EQ(std::memcmp(frame.buffer->pointer() + k * tileBytes,
                                              source.tileBytes(tiles[k]), tileBytes),
                                  0)
                            << "tile " << k << " (grid index " << tiles[k] << ")";
                    }
                    // The buffer goes back only after the comparison, because a later decode may
                    // be given the same one and overwrite it.
                    pool.give(frame.buffer);
                }
            }
        }
    }
}

} // namespace
} // namespace kestrova
