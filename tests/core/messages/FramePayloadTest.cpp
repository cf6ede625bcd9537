/*
 * Pins the chunk arithmetic and the byte layout of a frame message. A tile count and a TileFormat
 * go through FrameCodec to give the number of chunks and the raw size of each; the payload tests
 * write such numbers with ByteWriter as little-endian 32-bit values, then the tile bytes, and
 * makeMessage puts an eight-byte header in front. The order of the writes is the format, and the
 * expected bytes are literals, so a swapped or resized field shows up as a mismatch.
 */
#include "core/messages/ByteWriter.h"
#include "core/messages/FrameCodec.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/StreamConfig.h"
#include "core/messages/TileFormat.h"
#include "tests/support/Bytes.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;
using test::Bytes;

TEST(TileFormat, Values) {
    EXPECT_EQ(TileFormat::bc7.bytes, 4096);
    EXPECT_EQ(TileFormat::bc7.perChunk, 32);
    EXPECT_EQ(TileFormat::bgra.bytes, 16384);
    EXPECT_EQ(TileFormat::bgra.perChunk, 8);
    EXPECT_EQ(TileFormat::bc7.bytesPerRow(), 256);
    EXPECT_EQ(TileFormat::bgra.bytesPerRow(), 256);
    EXPECT_NE(TileFormat::bc7, TileFormat::bgra);
    // Both make raw chunks of the same size.
    EXPECT_EQ(TileFormat::bc7.bytes * TileFormat::bc7.perChunk, 131072);
    EXPECT_EQ(TileFormat::bgra.bytes * TileFormat::bgra.perChunk, 131072);
}

TEST(FrameCodec, ChunkArithmetic) {
    struct Case {
        std::int64_t tiles;
        TileFormat format;
        // Expected raw size of each chunk in order; its length doubles as the expected chunk
        // count. 33 BC7 tiles fill one chunk of 32 and leave one tile of 4096 bytes for a second.
        std::vector<std::int64_t> rawSizes;
    };
    const Case cases[] = {
        {0, TileFormat::bc7, {}},
        {1, TileFormat::bc7, {4096}},
        {32, TileFormat::bc7, {131072}},
        {33, TileFormat::bc7, {131072, 4096}},
        {64, TileFormat::bc7, {131072, 131072}},
        {8, TileFormat::bgra, {131072}},
        {9, TileFormat::bgra, {131072, 16384}},
        {0, TileFormat::bgra, {}},
    };
    for (const Case& c : cases) {
        // A wrong count ends the test here, before the inner loop asks for the size of a chunk
        // that may not exist.
        ASSERT_EQ(FrameCodec::chunkCount(c.tiles, c.format), static_cast<std::int64_t>(c.rawSizes.size()))
            << c.tiles << " tiles of " << c.format.bytes;
        for (std::size_t i = 0; i < c.rawSizes.size(); ++i) {
            EXPECT_EQ(FrameCodec::rawChunkSize(static_cast<std::int64_t>(i), c.tiles, c.format),
                      c.rawSizes[i])
                << c.tiles << " tiles, chunk " << i;
        }
    }
}

TEST(FrameCodec, PeerSizedCountsDoNotWrap) {
    // A hostile tile count near 2^32 must give a chunk count that still says "too many", not a small number.
    EXPECT_EQ(FrameCodec::chunkCount(4294967295, TileFormat::bc7), 134217728);
    // The last chunk starts at tile 134217727 * 32 = 4294967264, which leaves 31 of the 4294967295
    // tiles.
    EXPECT_EQ(FrameCodec::rawChunkSize(134217727, 4294967295, TileFormat::bc7), 31 * 4096);
}

TEST(TileGrid, IndexToRowAndColumn) {
    const StreamConfig config{1920, 1080, 1, StreamColour::displayP3};
    const int tile = 31;
    // Tiles are numbered row by row. With 30 tiles across, tile 31 is the second tile of the
    // second row, so both results are 1.
    EXPECT_EQ(tile / config.tilesX(), 1);
    EXPECT_EQ(tile % config.tilesX(), 1);
}

// Frame 7 with BC7 tiles 5 and 9, uncompressed: the payload layout every packer and decoder shares.
TEST(FramePayload, GoldenFrameOfTwoTiles) {
    const Bytes tile5(4096, 0x55);
    const Bytes tile9(4096, 0x99);
    const std::int64_t tiles = 2;
    const std::int64_t chunks = FrameCodec::chunkCount(tiles, TileFormat::bc7);
    const std::int64_t stored = FrameCodec::rawChunkSize(0, tiles, TileFormat::bc7);
    ByteWriter payload;
    payload.u32(7);
    payload.u32(tiles);
    payload.u32(chunks);
    payload.u32(5);
    payload.u32(9);
    // One stored size per chunk, written after the indices. Uncompressed, it equals the raw size,
    // 2 * 4096 = 8192.
    payload.u32(stored);
    payload.bytes(tile5);
    payload.bytes(tile9);
    // 12 fixed bytes + 8 of indices + 4 of chunk sizes + 8192 of tiles = 8216, the length that the
    // header carries as 0x2018.
    ASSERT_EQ(static_cast<std::int64_t>(payload.data.size()),
              FrameCodec::fixedHeaderSize + 4 * tiles + 4 * chunks + stored);
    const Bytes message = makeMessage(MessageType::frame, payload.data);

    const Bytes expectedStart = bytes({0x04, 0,    0, 0, 0x18, 0x20, 0, 0,             // header, length 8216
                                       7,    0,    0, 0, 2,    0,    0, 0, 1, 0, 0, 0, // id, tiles, chunks
                                       5,    0,    0, 0, 9,    0,    0, 0,             // indices
                                       0,    0x20, 0, 0}); // one chunk of 8192 bytes
    ASSERT_EQ(message.size(), expectedStart.size() + 8192);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 32), expectedStart);
    EXPECT_EQ(Bytes(message.begin() + 32, message.begin() + 32 + 4096), tile5);
    EXPECT_EQ(Bytes(message.begin() + 32 + 4096, message.end()), tile9);
}

TEST(FramePayload, EmptyPayloadIsTwelveBytes) {
    ByteWriter payload;
    payload.u32(3);
    payload.u32(0);
    // Zero tiles give zero chunks, so neither indices nor sizes follow the three fixed fields.
    payload.u32(FrameCodec::chunkCount(0, TileFormat::bgra));
    EXPECT_EQ(payload.data, bytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(static_cast<int>(payload.data.size()), FrameCodec::fixedHeaderSize);
}

} // namespace
} // namespace kestrova
