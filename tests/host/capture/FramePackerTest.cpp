/*
 * Packs tiles from a fake source with FramePacker and checks the message bytes, the choice between
 * raw and compressed chunks, and the packer's working memory. The checks go two ways: Unpacked
 * takes a message apart so that its fields and chunks can be compared with the source, and
 * plainAssembly builds the whole expected message separately for a byte-for-byte comparison. Both
 * rely on rawChunk for what a chunk holds before compression. The memory tests count aligned
 * allocations or make one fail, and watch the packer's capacity.
 */
#include "host/capture/FramePacker.h"

#include "core/messages/ByteWriter.h"
#include "core/messages/FrameCodec.h"
#include "core/messages/LZ4.h"
#include "core/messages/MessageHeader.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/fakes/FakeTileSource.h"
#include "tests/support/AlignedAllocations.h"
#include "tests/support/Bytes.h"

#include <numeric>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::Bytes;
using test::FakeTileSource;

// A packed message taken apart field by field, checking as it goes that the layout adds up.
struct Unpacked {
    // The layout is an 8-byte header, then frame ID, tile count and chunk count of four bytes
    // each, the tile indices, the chunk lengths, and last the chunks back to back. The vectors
    // keep that order.
    MessageHeader header;
    std::uint32_t frameId = 0;
    std::vector<std::uint32_t> tiles;
    std::vector<std::uint32_t> lengths;
    std::vector<Bytes> chunks; // stored bytes

    explicit Unpacked(const Bytes& message) {
        EXPECT_GE(message.size(), 20U);
        // A failed EXPECT does not end the constructor, and ASSERT cannot be used in one, so this
        // return is what keeps the reads below from running past a short message.
        if (message.size() < 20) {
            return;
        }
        header = parseHeader(message);
        const std::uint8_t* payload = message.data() + 8;
        frameId = readU32(payload, 0);
        const std::uint32_t tileCount = readU32(payload, 4);
        const std::uint32_t chunkCount = readU32(payload, 8);
        // Offsets count from the payload, so the tables start after the three fixed numbers at 12.
        // The same offset runs on through both tables and the chunks, and the final check adds the
        // 8 header bytes back.
        std::size_t at = 12;
        for (std::uint32_t i = 0; i < tileCount; ++i, at += 4) {
            tiles.push_back(readU32(payload, at));
        }
        for (std::uint32_t i = 0; i < chunkCount; ++i, at += 4) {
            lengths.push_back(readU32(payload, at));
        }
        for (const std::uint32_t length : lengths) {
            chunks.emplace_back(payload + at, payload + at + length);
            at += length;
        }
        EXPECT_EQ(at + 8, message.size()) << "no bytes after the last chunk";
    }
};

Bytes tileOf(const FakeTileSource& source, std::uint32_t tile) {
    const std::uint8_t* bytes = source.tileBytes(tile);
    return Bytes(bytes, bytes + source.tileSize());
}

// The raw chunk the packer must have built: the tiles' bytes in list order.
Bytes rawChunk(const FakeTileSource& source, const std::vector<std::uint32_t>& tiles, TileFormat format,
               std::size_t chunk) {
    Bytes raw;
    // The last chunk may be short, so the end is cut to the list. With 33 tiles at 32 per chunk,
    // chunk 1 runs from 32 to 33 and holds one tile.
    const std::size_t first = chunk * static_cast<std::size_t>(format.perChunk);
    for (std::size_t i = first; i < std::min(tiles.size(), first + format.perChunk); ++i) {
        const Bytes tile = tileOf(source, tiles[i]);
        raw.insert(raw.end(), tile.begin(), tile.end());
    }
    return raw;
}

std::vector<std::uint32_t> firstTiles(std::uint32_t count) {
    std::vector<std::uint32_t> tiles(count);
    std::iota(tiles.begin(), tiles.end(), 0U);
    return tiles;
}

// The pool stands before the packer because the packer is built from it and must be destroyed
// first. Each test gets a fresh packer, so its capacity starts at 0.
struct PackerTest : ::testing::Test {
    ThreadPool serial{1};
    FramePacker packer{serial};
};

// A full chunk is 131072 raw bytes in both formats: 32 tiles of 4096 bytes or 8 of 16384. One tile
// more opens a second chunk with just that tile, and no tiles give no chunk at all.
TEST_F(PackerTest, ChunkTable) {
    struct Case {
        MessageType type;
        TileFormat format;
        std::uint32_t tiles;
        std::vector<std::uint32_t> lengths; // with compression off: the raw sizes
    };
    const Case cases[] = {
        {MessageType::frame, TileFormat::bc7, 33, {131072, 4096}},
        {MessageType::frame, TileFormat::bc7, 32, {131072}},
        {MessageType::frame, TileFormat::bc7, 1, {4096}},
        {MessageType::refine, TileFormat::bgra, 8, {131072}},
        {MessageType::refine, TileFormat::bgra, 9, {131072, 16384}},
        {MessageType::refine, TileFormat::bgra, 0, {}},
        {MessageType::frame, TileFormat::bc7, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tiles << " tiles of " << c.format.bytes << " bytes");
        FakeTileSource source(c.format, 40);
        // Each tile gets its own noise, so a tile packed in the wrong place fails the chunk
        // comparison.
        for (std::uint32_t t = 0; t < 40; ++t) {
            source.fillRandom(t, t);
        }
        const std::vector<std::uint32_t> tiles = firstTiles(c.tiles);
        const Bytes message = packer.pack(c.type, c.format, 0xA1B2C3D4, tiles, source, false);
        const Unpacked unpacked(message);
        EXPECT_EQ(unpacked.header.type, wireValue(c.type));
        EXPECT_EQ(unpacked.header.flags, 0);
        EXPECT_EQ(unpacked.header.length, message.size() - 8);
        EXPECT_EQ(unpacked.frameId, 0xA1B2C3D4U);
        EXPECT_EQ(unpacked.tiles, tiles);
        EXPECT_EQ(unpacked.lengths, c.lengths);
        const std::size_t stored = std::accumulate(c.lengths.begin(), c.lengths.end(), std::size_t{0});
        // For 33 tiles this is 8 + 12 + 132 + 8 + 135168 = 135328 bytes.
        EXPECT_EQ(message.size(), 8 + 12 + 4 * tiles.size() + 4 * c.lengths.size() + stored);
        for (std::size_t k = 0; k < unpacked.chunks.size(); ++k) {
            EXPECT_EQ(unpacked.chunks[k], rawChunk(source, tiles, c.format, k)) << "chunk " << k;
        }
    }
}

TEST_F(PackerTest, KeepsTheIndicesInListOrder) {
    FakeTileSource source(TileFormat::bc7, 50);
    for (std::uint32_t t = 0; t < 50; ++t) {
        // Adding 1 keeps tile 0 from being all zeros, so memory that was merely cleared cannot
        // pass for it.
        source.fillConstant(t, static_cast<std::uint8_t>(t + 1));
    }
    // Unsorted and crossing a chunk boundary; a repeated index is packed twice.
    std::vector<std::uint32_t> tiles = {41, 3, 17, 3, 0, 49};
    // This adds 28 indices, 30 down to 3, which makes 34 in all: 32 in the first chunk, and tiles
    // 4 and 3 in the second.
    for (std::uint32_t t = 30; t > 2; --t) {
        tiles.push_back(t);
    }
    for (const bool compress : {false, true}) {
        const Unpacked unpacked(packer.pack(MessageType::frame, TileFormat::bc7, 9, tiles, source, compress));
        EXPECT_EQ(unpacked.tiles, tiles);
        ASSERT_EQ(unpacked.chunks.size(), 2U);
        for (std::size_t k = 0; k < 2; ++k) {
            Bytes raw = unpacked.chunks[k];
            const Bytes expected = rawChunk(source, tiles, TileFormat::bc7, k);
            // The message has no flag for compression; the stored length tells. A chunk as long as
            // its raw bytes is raw, a shorter one is an LZ4 block, which works because a block is
            // kept only when it saves at least one byte.
            if (raw.size() != expected.size()) {
                Bytes decoded(expected.size());
                ASSERT_EQ(LZ4::decompress(raw.data(), raw.size(), decoded.data(), decoded.size()),
                          expected.size());
                raw = decoded;
            }
            EXPECT_EQ(raw, expected) << "chunk " << k << (compress ? " compressed" : " raw");
        }
    }
}

// Eight tiles of this format fill a chunk, so the three groups of eight land in one chunk each and
// the choice is seen to be made per chunk, within a single message.
TEST_F(PackerTest, StoresRandomTilesRawAndRepeatedTilesCompressed) {
    FakeTileSource source(TileFormat::bgra, 24);
    for (std::uint32_t t = 0; t < 8; ++t) {
        source.fillRandom(t, 100 + t); // chunk 0: noise
    }
    for (std::uint32_t t = 8; t < 16; ++t) {
        source.fillConstant(t, 0x5A); // chunk 1: one flat tile, eight times
    }
    for (std::uint32_t t = 16; t < 24; ++t) {
        source.fillPatterned(t); // chunk 2: repetitive inside each tile
    }
    const std::vector<std::uint32_t> tiles = firstTiles(24);
    const Unpacked unpacked(packer.pack(MessageType::refine, TileFormat::bgra, 1, tiles, source, true));
    ASSERT_EQ(unpacked.lengths.size(), 3U);

    EXPECT_EQ(unpacked.lengths[0], 131072U);
    EXPECT_EQ(unpacked.chunks[0], rawChunk(source, tiles, TileFormat::bgra, 0));

    for (const std::size_t k : {std::size_t{1}, std::size_t{2}}) {
        // An eighth of the raw size is 16384 bytes, so the whole chunk must shrink below the size
        // of one tile.
        EXPECT_LT(unpacked.lengths[k], 131072U / 8) << "chunk " << k;
        Bytes decoded(131072);
        EXPECT_EQ(LZ4::decompress(unpacked.chunks[k].data(), unpacked.chunks[k].size(), decoded.data(),
                                  decoded.size()),
                  131072U);
        EXPECT_EQ(decoded, rawChunk(source, tiles, TileFormat::bgra, k)) << "chunk " << k;
    }
}

// The message put together field after field, each chunk raw or as the LZ4 block one byte shorter than raw
// at most: what the packer must give, byte for byte.
Bytes plainAssembly(MessageType type, TileFormat format, std::uint32_t frameId,
                    const std::vector<std::uint32_t>& tiles, const FakeTileSource& source, bool compress) {
    const auto chunkCount =
        static_cast<std::size_t>(FrameCodec::chunkCount(static_cast<std::int64_t>(tiles.size()), format));
    std::vector<Bytes> chunks;
    std::size_t stored = 0;
    for (std::size_t k = 0; k < chunkCount; ++k) {
        Bytes chunk = rawChunk(source, tiles, format, k);
        if (compress) {
            // The output space is one byte less than the raw chunk, so a block that would save
            // nothing does not fit. The result is then 0 and the chunk stays raw.
            Bytes shorter(chunk.size() - 1);
            const std::size_t length =
                LZ4::compress(chunk.data(), chunk.size(), shorter.data(), shorter.size());
            if (length > 0) {
                shorter.resize(length);
                chunk = shorter;
            }
        }
        stored += chunk.size();
        chunks.push_back(std::move(chunk));
    }
    ByteWriter message;
    // The header carries the payload length and comes first, so all chunks have to be built and
    // their sizes added up before anything is written.
    message.header(type, FrameCodec::fixedHeaderSize + 4 * tiles.size() + 4 * chunkCount + stored);
    message.u32(frameId);
    message.u32(tiles.size());
    message.u32(chunkCount);
    for (const std::uint32_t tile : tiles) {
        message.u32(tile);
    }
    for (const Bytes& chunk : chunks) {
        message.u32(chunk.size());
    }
    for (const Bytes& chunk : chunks) {
        message.bytes(chunk);
    }
    return message.data;
}

TEST(FramePacker, AnyThreadCountGivesThePlainlyAssembledBytes) {
    // A 5K-sized frame of mixed content: noise, flat and patterned tiles in every chunk.
    FakeTileSource source(TileFormat::bc7, 3600);
    for (std::uint32_t t = 0; t < 3600; ++t) {
        switch (t % 3) {
        case 0:
            source.fillRandom(t, t);
            break;
        case 1:
            source.fillConstant(t, static_cast<std::uint8_t>(t));
            break;
        default:
            source.fillPatterned(t);
        }
    }
    std::vector<std::uint32_t> tiles;
    for (std::uint32_t t = 0; t < 3600; t += 2) {
        // These are the 1800 odd indices in falling order, from 3599 to 1. Their remainders by 3
        // take turns, so the three kinds of content alternate.
        tiles.push_back(3599 - t);
    }
    // Whole chunks of noise, so that the message mixes raw and compressed chunks.
    for (std::uint32_t t = 0; t < 64; ++t) {
        // Multiples of 3 are the noise tiles. The list grows to 1864 tiles in 59 chunks: the added
        // ones fill up chunk 56, make all of chunk 57 and leave 8 for chunk 58.
        tiles.push_back(t * 3);
    }
    ThreadPool serial{1};
    ThreadPool eight(8);
    FramePacker onOne(serial);
    FramePacker onEight(eight);
    // The second raw pass comes after a compressed one on the same packers, so anything left in
    // their working memory would show.
    for (const bool compress : {false, true, false}) {
        const Bytes expected =
            plainAssembly(MessageType::frame, TileFormat::bc7, 77, tiles, source, compress);
        EXPECT_EQ(onOne.pack(MessageType::frame, TileFormat::bc7, 77, tiles, source, compress), expected);
        // Eight threads may finish their chunks in a different order each time, so the comparison
        // is repeated.
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(onEight.pack(MessageType::frame, TileFormat::bc7, 77, tiles, source, compress),
                      expected);
        }
    }
}

TEST_F(PackerTest, NoTilesGiveTheTwentyByteMessageEvenBeforeAnyReservation) {
    const FakeTileSource source(TileFormat::bgra, 1);
    // The second group of four bytes is the payload length 12, low byte first; then come frame ID
    // 5 and two zero counts.
    const Bytes expected = {21, 0, 0, 0, 12, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(packer.pack(MessageType::refine, TileFormat::bgra, 5, {}, source, true), expected);
    EXPECT_EQ(packer.capacity(), 0U);
}

TEST_F(PackerTest, BlocksOnlyGrowAndSteadyPackingAllocatesNoWorkingMemory) {
    FakeTileSource source(TileFormat::bgra, 20);
    packer.reserve(1000);
    EXPECT_EQ(packer.capacity(), 1000U);
    // A smaller request leaves the capacity alone; shrinking here would bring a new allocation
    // with each larger frame.
    packer.reserve(10);
    EXPECT_EQ(packer.capacity(), 1000U);

    packer.pack(MessageType::refine, TileFormat::bgra, 1, firstTiles(20), source, true);
    EXPECT_EQ(packer.capacity(), 20U * 16384);
    const std::size_t before = test::alignedAllocations();
    // The first pack reserved 327680 bytes, enough for 20 tiles, so all counts from 0 to 20 fit,
    // compressed for even counts and raw for odd ones.
    for (std::uint32_t count = 0; count <= 20; ++count) {
        packer.pack(MessageType::refine, TileFormat::bgra, count, firstTiles(count), source, count % 2 == 0);
    }
    EXPECT_EQ(test::alignedAllocations(), before);
    EXPECT_EQ(packer.capacity(), 20U * 16384);
}

TEST_F(PackerTest, FailedAllocationThrowsAndKeepsNoCapacity) {
    FakeTileSource source(TileFormat::bc7, 40);
    for (std::uint32_t t = 0; t < 40; ++t) {
        source.fillRandom(t, t);
    }
    packer.reserve(4096);
    // The first block of the new size comes, the second does not.
    test::failAlignedAllocation(2);
    EXPECT_THROW(packer.pack(MessageType::frame, TileFormat::bc7, 1, firstTiles(40), source, true),
                 std::bad_alloc);
    // The new size needs two blocks, so one alone must not count. The 4096 bytes reserved before
    // are not reported either, and a later pack has to allocate afresh.
    EXPECT_EQ(packer.capacity(), 0U);

    test::failAlignedAllocation(1);
    EXPECT_THROW(packer.reserve(8192), std::bad_alloc);
    EXPECT_EQ(packer.capacity(), 0U);

    // Memory is back: the next frame packs in full.
    const std::vector<std::uint32_t> tiles = firstTiles(40);
    const Unpacked unpacked(packer.pack(MessageType::frame, TileFormat::bc7, 2, tiles, source, true));
    EXPECT_EQ(packer.capacity(), 40U * 4096);
    // The chunks can be compared without decoding although compression is on, since noise does not
    // shrink and is stored raw.
    EXPECT_EQ(unpacked.chunks[0], rawChunk(source, tiles, TileFormat::bc7, 0));
    EXPECT_EQ(unpacked.chunks[1], rawChunk(source, tiles, TileFormat::bc7, 1));
}

} // namespace
} // namespace kestrova
