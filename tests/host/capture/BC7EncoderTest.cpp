/*
 * Drives the encoder through stream sizes, pictures, candidate lists and failures, and compares
 * the buffers it leaves with ones worked out separately by the reference kernel. A stream is cut
 * into tiles of 64 x 64 pixels, each with 4096 bytes of blocks and, while the exact-pixel buffer
 * exists, 4096 pixel words. The encoder carries state from pass to pass, so the order of calls
 * matters: configure sets the grid and forces a full pass, and later passes report differences
 * from the one before. The closing tests replay random sequences of edits to show that speed-ups
 * and thread counts leave the results alone.
 */
#include "host/capture/BC7Encoder.h"

#include "core/messages/ProtocolError.h"
#include "host/capture/BC7Reference.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/fakes/FailingLoop.h"
#include "tests/support/TestPictures.h"

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bgra;
using test::TestPicture;
using Tiles = std::vector<std::uint32_t>;

// An absent list makes every tile a candidate, unlike an empty list, which examines none.
constexpr std::optional<std::span<const std::uint32_t>> kAllTiles = std::nullopt;

// The result only views the vector. A temporary, as in list({0, 1}), lives to the end of the full
// expression, so the span may be passed straight to encode but not kept.
std::span<const std::uint32_t> list(const Tiles& tiles) {
    return tiles;
}

// What a stream of width x height holds for a picture, worked out block by block with the step-by-step
// kernel: pixels past the picture's (or the stream's) edge repeat its last column and row.
struct Expected {
    // 4096 bytes a tile: 16 rows of 16 blocks, 16 bytes each.
    std::vector<std::uint8_t> blocks;
    // 4096 words a tile, stored tile after tile and not in picture rows, with alpha set to 255.
    std::vector<std::uint32_t> exact;
};

Expected expectedFor(const TestPicture& picture, int width, int height) {
    const int tilesX = (width + 63) / 64;
    const int tilesY = (height + 63) / 64;
    // The readable area is the smaller of picture and stream. Both sides must be at least 1, or
    // the clamp below would give a coordinate of -1.
    const int w = std::min(picture.width, width);
    const int h = std::min(picture.height, height);
    Expected e;
    e.blocks.resize(static_cast<std::size_t>(tilesX * tilesY) * 4096);
    // Room for at least one tile even when the grid is empty, as the encoder's own pixel buffer
    // has.
    e.exact.resize(static_cast<std::size_t>(std::max(tilesX * tilesY, 1)) * 4096);
    for (int t = 0; t < tilesX * tilesY; ++t) {
        for (int by = 0; by < 16; ++by) {
            for (int bx = 0; bx < 16; ++bx) {
                BC7Texels texels{};
                for (int i = 0; i < 16; ++i) {
                    const int lx = bx * 4 + i % 4;
                    const int ly = by * 4 + i / 4;
                    // With a stream and picture 65 wide, tile 1 starts at x = 64, which is also
                    // the last column, so its 64 columns all read x = 64.
                    const int x = std::min((t % tilesX) * 64 + lx, w - 1);
                    const int y = std::min((t / tilesX) * 64 + ly, h - 1);
                    texels[static_cast<std::size_t>(i)] = picture.at(x, y);
                    e.exact[static_cast<std::size_t>(t) * 4096 + static_cast<std::size_t>(ly * 64 + lx)] =
                        picture.at(x, y) | 0xFF000000U;
                }
                const BC7Block block = BC7Reference::encodeBlock(texels);
                // A row of blocks takes 256 bytes: block column 3, row 2 of tile 1 starts at 4096
                // + 512 + 48 = 4656.
                std::memcpy(e.blocks.data() + static_cast<std::size_t>(t) * 4096 +
                                static_cast<std::size_t>(by) * 256 + static_cast<std::size_t>(bx) * 16,
                            block.data(), 16);
            }
        }
    }
    return e;
}

// Returns a copy, because a later pass may write into the same buffer and change what a span
// shows.
std::vector<std::uint8_t> blocksOf(const BC7Encoder& encoder) {
    return {encoder.blocks().begin(), encoder.blocks().end()};
}

// The exact-pixel copy, empty while absent.
std::vector<std::uint32_t> exactOf(const BC7Encoder& encoder) {
    return {encoder.pixels().begin(), encoder.pixels().end()};
}

// The indices 0 to n - 1 in ascending order, which is what a forced pass has to report.
Tiles allTiles(std::uint32_t n) {
    Tiles t;
    for (std::uint32_t i = 0; i < n; ++i) {
        t.push_back(i);
    }
    return t;
}

class BC7EncoderTest : public testing::Test {
protected:
    // Several threads, so that the tests also run tiles side by side. googletest builds the
    // fixture anew for each test, so no pool is shared between them.
    std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(4);
};

// With no grid there is nothing to encode, and the pending full pass must stay pending for the
// first real picture.
TEST_F(BC7EncoderTest, UnconfiguredGivesTheEmptyValue) {
    BC7Encoder encoder(pool);
    const TestPicture picture(64, 64);
    EXPECT_EQ(encoder.encode(picture.view(), kAllTiles), BC7Encoder::Changes{});
    EXPECT_TRUE(encoder.forceFull());
    EXPECT_EQ(encoder.tileCount(), 0U);
}

TEST_F(BC7EncoderTest, ConfigureSetsTheGridAndForcesAFullPass) {
    BC7Encoder encoder(pool);
    // Cleared first, so that the check below shows configure setting it and not just the initial
    // value.
    encoder.setForceFull(false);
    // Sizes round up to whole tiles: 130 needs 3 columns and 65 needs 2 rows.
    encoder.configure(130, 65);
    EXPECT_EQ(encoder.tilesX(), 3);
    EXPECT_EQ(encoder.tilesY(), 2);
    EXPECT_EQ(encoder.blocks().size(), 6U * 4096U);
    EXPECT_TRUE(encoder.forceFull());
    EXPECT_FALSE(encoder.hasPixels());
    // With the flag set, the next configure creates the exact-pixel buffer, which the first one
    // did not.
    encoder.setStudio(true);
    encoder.configure(0, 0);
    EXPECT_EQ(encoder.tileCount(), 0U);
    ASSERT_TRUE(encoder.hasPixels());
    EXPECT_EQ(encoder.pixels().size(), 4096U); // max(tile count, 1) tiles
}

// The single pixel repeats across the whole tile, so its 256 blocks are all equal and its 4096
// words are all 0xFFC86433 (200, 100 and 51 in hexadecimal under an alpha of 255).
TEST_F(BC7EncoderTest, OnePixelStream) {
    BC7Encoder encoder(pool);
    encoder.setStudio(true);
    encoder.configure(1, 1);
    TestPicture picture(1, 1, bgra(200, 100, 51) & 0x00FFFFFFU); // alpha 0 is read as 255
    const auto changes = encoder.encode(picture.view(), kAllTiles);
    EXPECT_EQ(changes.changed, Tiles{0});
    EXPECT_EQ(changes.pixelsChanged, Tiles{0});
    BC7Texels flat{};
    flat.fill(picture.at(0, 0));
    const BC7Block block = BC7Reference::encodeBlock(flat);
    for (std::size_t b = 0; b < 256; ++b) {
        ASSERT_EQ(std::memcmp(encoder.blocks().data() + b * 16, block.data(), 16), 0) << b;
    }
    for (std::uint32_t word : encoder.pixels()) {
        ASSERT_EQ(word, 0xFFC86433U);
    }
    // A pass that completes uses up the forced state set by configure.
    EXPECT_FALSE(encoder.forceFull());
}

TEST_F(BC7EncoderTest, PicturesOfOtherSizesAndEdges) {
    struct Case {
        int streamW, streamH, pictureW, pictureH;
    };
    // Width 65 (the second tile column repeats column 64), a picture smaller than the stream (its last
    // column and row repeat), one larger (the stream's size bounds the reading).
    for (const Case& c :
         std::vector<Case>{{65, 64, 65, 64}, {130, 70, 100, 50}, {100, 60, 160, 128}, {64, 1, 64, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << c.streamW << "x" << c.streamH << " from " << c.pictureW << "x" << c.pictureH);
        const TestPicture picture = test::mixedPicture(c.pictureW, c.pictureH, 5);
        BC7Encoder encoder(pool);
        encoder.setStudio(true);
        encoder.configure(c.streamW, c.streamH);
        const auto changes = encoder.encode(picture.view(), kAllTiles);
        const Expected e = expectedFor(picture, c.streamW, c.streamH);
        // The first pass after configure is a forced one, so it reports the whole grid whatever
        // the picture holds.
        EXPECT_EQ(changes.changed, allTiles(encoder.tileCount()));
        EXPECT_TRUE(blocksOf(encoder) == e.blocks);
        EXPECT_TRUE(exactOf(encoder) == e.exact);
    }
}

TEST_F(BC7EncoderTest, FullPassesFindStandingAndMovedTilesOfPicturesOfAnySize) {
    struct Case {
        int streamW, streamH, pictureW, pictureH;
    };
    // As above, and a grid wider than one run of tiles compared side by side, with a short last run.
    for (const Case& c : std::vector<Case>{{65, 64, 65, 64},
                                           {130, 70, 100, 50},
                                           {100, 60, 160, 128},
                                           {64, 1, 64, 1},
                                           {1100, 70, 1050, 60}}) {
        SCOPED_TRACE(testing::Message()
                     << c.streamW << "x" << c.streamH << " from " << c.pictureW << "x" << c.pictureH);
        TestPicture picture = test::mixedPicture(c.pictureW, c.pictureH, 6);
        BC7Encoder encoder(pool);
        encoder.configure(c.streamW, c.streamH);
        // Uses up the forced pass left by configure. The next call then has to compare tiles and
        // find them all unchanged.
        encoder.encode(picture.view(), std::nullopt);
        EXPECT_EQ(encoder.encode(picture.view(), std::nullopt), BC7Encoder::Changes{});

        // The last pixel repeats past the picture's edges: every tile that shows it must follow it.
        const int lastX = std::min(c.pictureW, c.streamW) - 1;
        const int lastY = std::min(c.pictureH, c.streamH) - 1;
        // In the 130 x 70 stream from a 100 x 50 picture, the last pixel is (99, 49). It is
        // repeated to the right and below, so it shows in tiles 1, 2, 4 and 5.
        picture.at(lastX, lastY) ^= 0x00FFFFFFU;
        // Changes the first tile as well. The two flips would cancel out on a picture of one
        // pixel, so the cases above all have more.
        picture.at(0, 0) ^= 0x00FFFFFFU;
        const Expected e = expectedFor(picture, c.streamW, c.streamH);
        EXPECT_FALSE(encoder.encode(picture.view(), std::nullopt).changed.empty());
        EXPECT_TRUE(blocksOf(encoder) == e.blocks);

        encoder.setForceFull(true);
        // The picture is the same as in the pass before, yet a forced pass reports every tile.
        EXPECT_EQ(encoder.encode(picture.view(), std::nullopt).changed, allTiles(encoder.tileCount()));
        EXPECT_TRUE(blocksOf(encoder) == e.blocks);
    }
}

TEST_F(BC7EncoderTest, RowStrideIsHonoured) {
    const TestPicture picture = test::uiPicture(70, 40, 8);
    // A row holds 280 bytes of pixels and 20 of filler. Stepping by the width instead of the
    // stride would pull the 0xAB bytes into the blocks.
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(40) * 300, 0xAB);
    for (int y = 0; y < 40; ++y) {
        std::memcpy(padded.data() + static_cast<std::size_t>(y) * 300,
                    &picture.pixels[static_cast<std::size_t>(y) * 70], 280);
    }
    BC7Encoder encoder(pool);
    encoder.configure(70, 40);
    encoder.encode({padded.data(), 70, 40, 300}, kAllTiles);
    EXPECT_TRUE(blocksOf(encoder) == expectedFor(picture, 70, 40).blocks);
}

// Follows one encoder through a series of small edits, so each expectation depends on the passes
// before it.
TEST_F(BC7EncoderTest, StudioWordsAndTheirFlag) {
    TestPicture picture = test::photoPicture(128, 64, 3);
    BC7Encoder encoder(pool);
    encoder.setStudio(true);
    encoder.configure(128, 64);
    encoder.encode(picture.view(), kAllTiles);
    // The same picture again: nothing changed.
    EXPECT_EQ(encoder.encode(picture.view(), list({0, 1})), BC7Encoder::Changes{});
    // Alpha alone never counts: the exact words carry 255.
    for (auto& w : picture.pixels) {
        w &= 0x00FFFFFFU;
    }
    EXPECT_EQ(encoder.encode(picture.view(), list({0, 1})), BC7Encoder::Changes{});
    // One pixel of tile 1, one step of blue: its exact word changes; its block may or may not.
    picture.at(100, 10) ^= 1U;
    // Tile 0 is listed too, to show that an examined but unchanged tile is left out of the result.
    const auto changes = encoder.encode(picture.view(), list({0, 1}));
    EXPECT_EQ(changes.pixelsChanged, Tiles{1});
    // Pixel (100, 10) is column 36, row 10 of tile 1, so its word is at 4096 + 10 * 64 + 36 =
    // 4772.
    EXPECT_EQ(encoder.pixels()[4096 + 10 * 64 + 36], picture.at(100, 10) | 0xFF000000U);
    // Bit 1 of a tile's entry marks changed pixel words. The other bits go unchecked, since such a
    // small step may leave the block as it was.
    EXPECT_EQ(encoder.dirty()[1] & 2U, 2U);
    EXPECT_EQ(encoder.dirty()[0], 0U);
    // The buffer's presence decides, not the flag.
    encoder.setStudio(false);
    // The buffer is still there although the flag is off, so this edit must be reported.
    picture.at(5, 5) ^= 0x10U;
    EXPECT_EQ(encoder.encode(picture.view(), list({0})).pixelsChanged, Tiles{0});
    encoder.setStudio(true);
    // The opposite case: the flag is on but there is no buffer, so there are no pixel changes to
    // report.
    encoder.dropPixels();
    picture.at(6, 5) ^= 0x10U;
    EXPECT_TRUE(encoder.encode(picture.view(), list({0})).pixelsChanged.empty());
    // A new buffer is zero: every examined tile's pixels change.
    encoder.allocatePixels();
    // Stored words carry an alpha of 255, so even a black pixel differs from a zeroed buffer. The
    // list is out of order, the result is not.
    EXPECT_EQ(encoder.encode(picture.view(), list({1, 0})).pixelsChanged, (Tiles{0, 1}));
}

TEST_F(BC7EncoderTest, CandidatesAreFilteredAndResultsAscend) {
    TestPicture picture = test::uiPicture(256, 128, 9); // 4 x 2 tiles
    BC7Encoder encoder(pool);
    encoder.configure(256, 128);
    encoder.encode(picture.view(), kAllTiles);

    // Change tiles 1, 6 and 7; list them out of order, with repeats and indices past the grid.
    picture.fillRect(64, 0, 64, 64, bgra(255, 0, 0));
    // Covers columns 2 and 3 of the second tile row, which are tiles 6 and 7 in a grid four wide.
    picture.fillRect(128, 64, 128, 64, bgra(0, 0, 255));
    const auto changes = encoder.encode(picture.view(), list({7, 8, 1, 1, 4294967295U, 6, 7, 3}));
    // Tile 3 was examined but had not changed; 8 and 4294967295 lie past the last tile, 7; the
    // repeated 1 is reported once.
    EXPECT_EQ(changes.changed, (Tiles{1, 6, 7}));
    EXPECT_TRUE(blocksOf(encoder) == expectedFor(picture, 256, 128).blocks);

    // Tiles that are not listed are not examined, even when their pixels changed.
    picture.fillRect(0, 0, 64, 64, bgra(0, 255, 0));
    EXPECT_TRUE(encoder.encode(picture.view(), list({2, 3})).changed.empty());
    // An empty list, or one past the grid only, is the empty value and keeps forceFull as it is.
    encoder.setForceFull(false);
    EXPECT_EQ(encoder.encode(picture.view(), list({})), BC7Encoder::Changes{});
    EXPECT_EQ(encoder.encode(picture.view(), list({8, 9})), BC7Encoder::Changes{});
    // A forced pass examines every tile whatever the list, and reports all of them.
    encoder.setForceFull(true);
    EXPECT_EQ(encoder.encode(picture.view(), list({2})).changed, allTiles(8));
    EXPECT_FALSE(encoder.forceFull());
    EXPECT_TRUE(blocksOf(encoder) == expectedFor(picture, 256, 128).blocks);
    // Candidates absent: every tile, but only the changed ones reported.
    EXPECT_TRUE(encoder.encode(picture.view(), kAllTiles).changed.empty());
}

// Such a picture has no last column or row to repeat. The early return must leave the forced pass
// pending, so the next usable picture is still encoded in full.
TEST_F(BC7EncoderTest, PictureWithAZeroSideIsTheEmptyValue) {
    BC7Encoder encoder(pool);
    encoder.configure(64, 64);
    const TestPicture picture(64, 64);
    EXPECT_EQ(encoder.encode({picture.view().data, 0, 64, 256}, kAllTiles), BC7Encoder::Changes{});
    EXPECT_EQ(encoder.encode({nullptr, 64, 0, 0}, kAllTiles), BC7Encoder::Changes{});
    EXPECT_TRUE(encoder.forceFull());
}

// 65536 x 65536 tiles would need 2^44 bytes for the blocks alone, and their number no longer fits
// 32 bits.
TEST_F(BC7EncoderTest, AStreamTooLargeForMemoryIsAProtocolError) {
    BC7Encoder encoder(pool);
    encoder.configure(64, 64);
    EXPECT_THROW(encoder.configure(64 * 65536, 64 * 65536), ProtocolError);
    // A failed configure leaves an empty grid and not the earlier 64 x 64 one, so later passes do
    // nothing until a configure succeeds.
    EXPECT_EQ(encoder.tileCount(), 0U);
    const TestPicture picture(64, 64);
    EXPECT_EQ(encoder.encode(picture.view(), kAllTiles), BC7Encoder::Changes{});
}

TEST_F(BC7EncoderTest, TileSources) {
    // The threadsafe style starts the test program again for each death check instead of carrying
    // on in a bare fork, where the pool's other threads would be missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the fixture's pool has threads
    const TestPicture picture = test::mixedPicture(128, 64, 2);
    BC7Encoder encoder(pool);
    encoder.setStudio(true);
    encoder.configure(128, 64);
    encoder.encode(picture.view(), kAllTiles);
    EXPECT_EQ(encoder.tileBytes(1), encoder.blocks().data() + 4096);
    const PinnedTiles exact = encoder.exactTiles();
    const std::vector<std::uint32_t> before = exactOf(encoder);
    // A tile of exact pixels is 4096 words, so 16384 bytes. The offset added to before counts
    // words.
    EXPECT_EQ(std::memcmp(exact.tileBytes(1), before.data() + 4096, 16384), 0);
    // The source keeps the buffer it was made over, whatever the encoder does meanwhile.
    encoder.dropPixels();
    // Studio is still on, so this makes a new buffer for a one-tile grid while exact goes on
    // reading the old one with two tiles.
    encoder.configure(64, 64);
    EXPECT_EQ(std::memcmp(exact.tileBytes(1), before.data() + 4096, 16384), 0);
    EXPECT_DEATH(exact.tileBytes(2), "PinnedTiles");
    // Index 1 is still valid for the source above but no longer for the encoder, whose grid now
    // has a single tile.
    EXPECT_DEATH(encoder.tileBytes(1), "tile index");
    encoder.dropPixels();
    // A source made while there is no pixel buffer has no tiles, so even index 0 is out of range.
    EXPECT_DEATH(encoder.exactTiles().tileBytes(0), "PinnedTiles");
}

// Buffers are written in place unless a source holds them. Comparing data pointers shows which
// happened, since the contents alone would be right either way.
TEST_F(BC7EncoderTest, APassCopiesOnlyTheBuffersASourceStillHolds) {
    TestPicture picture = test::uiPicture(128, 64, 4);
    BC7Encoder encoder(pool);
    encoder.setStudio(true);
    encoder.configure(128, 64);
    encoder.encode(picture.view(), kAllTiles);

    // Nothing held: the pass writes where the last one did.
    const std::uint8_t* blocksBefore = encoder.blocks().data();
    const std::uint32_t* pixelsBefore = encoder.pixels().data();
    picture.fillRect(64, 0, 64, 64, bgra(250, 20, 30));
    EXPECT_EQ(encoder.encode(picture.view(), list({1})).changed, Tiles{1});
    EXPECT_EQ(encoder.blocks().data(), blocksBefore);
    EXPECT_EQ(encoder.pixels().data(), pixelsBefore);

    // Held sources keep what they showed; the encoder goes on in copies.
    const PinnedTiles heldBlocks = encoder.blockTiles();
    const PinnedTiles heldExact = encoder.exactTiles();
    // Copies taken before the next pass, to compare the held sources with afterwards.
    const std::vector<std::uint8_t> blocks = blocksOf(encoder);
    const std::vector<std::uint32_t> exact = exactOf(encoder);
    picture.fillRect(64, 0, 64, 64, bgra(10, 200, 30));
    EXPECT_EQ(encoder.encode(picture.view(), list({1})).changed, Tiles{1});
    EXPECT_NE(encoder.blocks().data(), blocksBefore);
    EXPECT_NE(encoder.pixels().data(), pixelsBefore);
    // Tile 1 is re-encoded by the pass and tile 0 is not; the held sources must show the old
    // contents of both.
    for (std::uint32_t tile : {0U, 1U}) {
        EXPECT_EQ(std::memcmp(heldBlocks.tileBytes(tile), blocks.data() + tile * 4096, 4096), 0) << tile;
        EXPECT_EQ(std::memcmp(heldExact.tileBytes(tile), exact.data() + tile * 4096, 16384), 0) << tile;
    }
    // Only tile 1 was listed, so tile 0 is right only if its old contents were carried over into
    // the new buffers.
    const Expected e = expectedFor(picture, 128, 64);
    EXPECT_TRUE(blocksOf(encoder) == e.blocks);
    EXPECT_TRUE(exactOf(encoder) == e.exact);
}

// A pass that fails part-way may have written some tiles and not others, so its result cannot
// serve as the base for finding later changes.
TEST_F(BC7EncoderTest, AFailedPassIsReportedAndForcesTheNextOne) {
    auto loop = std::make_shared<test::FailingLoop>();
    BC7Encoder encoder(loop);
    encoder.setStudio(true);
    encoder.configure(256, 128);
    TestPicture a = test::uiPicture(256, 128, 1);
    encoder.encode(a.view(), kAllTiles);

    const TestPicture b = test::photoPicture(256, 128, 2);
    // Set only after the first pass has succeeded, so the failure hits an encoder that already
    // holds a complete picture.
    loop->failAt = 3;
    const auto failed = encoder.encode(b.view(), kAllTiles);
    EXPECT_TRUE(failed.failed);
    EXPECT_TRUE(failed.changed.empty());
    EXPECT_TRUE(encoder.forceFull());

    // The next pass is full even for a short list, and nothing half-done survives it.
    loop->failAt.reset();
    const auto next = encoder.encode(b.view(), list({5}));
    EXPECT_FALSE(next.failed);
    // The list named tile 5 alone; reporting all 8 shows that the pending forced pass overrode it.
    EXPECT_EQ(next.changed, allTiles(8));
    const Expected e = expectedFor(b, 256, 128);
    EXPECT_TRUE(blocksOf(encoder) == e.blocks);
    EXPECT_TRUE(exactOf(encoder) == e.exact);
}

// A sequence of pictures with small and large edits, alpha-only edits, repeats, partial and absent
// candidate lists, forced passes, Studio switched on and off, and a new size part-way.
struct Step {
    TestPicture picture;
    // Absent means every tile; an empty list is possible too and means none.
    std::optional<Tiles> candidates;
    bool force = false;
    int studio = -1; // -1 leave, 0 off, 1 on
    // Any value but 0 changes the stream to 280 x 150 before this step's pass.
    int reconfigure = 0;
};

// Edits pile up on one picture, and each step stores a copy of it as it then stands. The steps are
// built once and replayed, so the runs being compared get the same input.
std::vector<Step> randomSequence(std::uint64_t seed) {
    test::TestRandom rng(seed);
    std::vector<Step> steps;
    TestPicture picture = test::uiPicture(300, 150, seed);
    for (int i = 0; i < 24; ++i) {
        Step s;
        switch (rng.below(6)) {
        case 0:
            break; // unchanged
        case 1:
            // Flips one of the 24 colour bits, the smallest edit that still has to be noticed.
            picture.at(rng.below(300), rng.below(150)) ^= 1U << rng.below(24);
            break;
        case 2:
            picture.fillRect(rng.below(300), rng.below(150), rng.below(100), rng.below(60), rng.colour());
            break;
        case 3:
            for (auto& w : picture.pixels) {
                // Leaves the colours alone, so it must not make any tile count as changed.
                w ^= static_cast<std::uint32_t>(rng.below(256)) << 24; // alpha only
            }
            break;
        case 4:
            picture = test::photoPicture(300, 150, rng.next());
            break;
        default:
            test::drawTextLike(picture, rng, rng.below(250), rng.below(120), 50, 30, rng.colour(),
                               rng.colour());
            break;
        }
        if (rng.below(3) != 0) {
            Tiles c;
            // Zero to nine entries, perhaps repeated. The 300 x 150 stream has 5 x 3 = 15 tiles,
            // so 12 to 14 are never listed and are reached only by passes without a list or by
            // forced ones.
            for (int k = rng.below(10); k > 0; --k) {
                c.push_back(static_cast<std::uint32_t>(rng.below(12)));
            }
            s.candidates = c;
        }
        s.force = rng.below(8) == 0;
        s.studio = rng.below(6) == 0 ? rng.below(2) : -1;
        // Half-way through the 24 steps. A width of 280 still gives 15 tiles, so the grid keeps
        // its shape while the edge that gets repeated moves.
        s.reconfigure = i == 12 ? 1 : 0;
        s.picture = picture;
        steps.push_back(s);
    }
    return steps;
}

// What a caller can see after each step: the reported changes and both buffers. The defaulted
// comparison covers all three.
struct Outcome {
    std::vector<BC7Encoder::Changes> changes;
    std::vector<std::vector<std::uint8_t>> blocks;
    std::vector<std::vector<std::uint32_t>> exact;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Replays the steps on a new encoder and records the state after each one, so a difference that a
// later pass would cover up still shows.
Outcome runSequence(const std::vector<Step>& steps, std::shared_ptr<ParallelFor> loop,
                    BC7Encoder::Options options) {
    BC7Encoder encoder(std::move(loop), options);
    encoder.configure(300, 150);
    Outcome out;
    for (const Step& s : steps) {
        if (s.reconfigure != 0) {
            encoder.configure(280, 150);
        }
        // Allocates only when Studio was off. A repeated switch-on keeps the buffer, where a new
        // zeroed one would make every examined tile count as changed.
        if (s.studio == 1 && !encoder.studio()) {
            encoder.setStudio(true);
            encoder.allocatePixels();
        } else if (s.studio == 0) {
            encoder.setStudio(false);
            encoder.dropPixels();
        }
        // Combined with the current value, because setting s.force alone would cancel a full pass
        // that configure has just asked for.
        encoder.setForceFull(encoder.forceFull() || s.force);
        // The span views the list inside the step, which outlives the call.
        const auto candidates =
            s.candidates ? std::optional<std::span<const std::uint32_t>>(*s.candidates) : std::nullopt;
        out.changes.push_back(encoder.encode(s.picture.view(), candidates));
        out.blocks.push_back(blocksOf(encoder));
        out.exact.push_back(exactOf(encoder));
    }
    return out;
}

// One thread without speed-ups is the baseline, and the other three combinations must match it
// step by step.
TEST_F(BC7EncoderTest, SpeedUpsAndThreadCountsNeverChangeAByte) {
    for (std::uint64_t seed : {1U, 2U, 3U}) {
        SCOPED_TRACE(seed);
        const std::vector<Step> steps = randomSequence(seed);
        const Outcome straight = runSequence(steps, std::make_shared<ThreadPool>(1), {.speedUps = false});
        const Outcome fastOne = runSequence(steps, std::make_shared<ThreadPool>(1), {.speedUps = true});
        const Outcome fastEight = runSequence(steps, std::make_shared<ThreadPool>(8), {.speedUps = true});
        const Outcome straightEight =
            runSequence(steps, std::make_shared<ThreadPool>(8), {.speedUps = false});
        EXPECT_TRUE(straight == fastOne);
        EXPECT_TRUE(straight == fastEight);
        EXPECT_TRUE(straight == straightEight);
        int reported = 0;
        for (const auto& c : straight.changes) {
            reported += static_cast<int>(c.changed.size());
        }
        // Guards against an empty success: four runs that never reported a tile would also be
        // equal.
        EXPECT_GT(reported, 0);
    }
}

TEST_F(BC7EncoderTest, FinalBlocksMatchTheStepByStepKernel) {
    const std::vector<Step> steps = randomSequence(4);
    BC7Encoder encoder(pool);
    encoder.configure(300, 150);
    for (const Step& s : steps) {
        // Uses the pictures alone and leaves out the steps' lists, forced passes, Studio switches
        // and new size. With every tile a candidate, the final blocks must depend only on the last
        // picture, so a change missed earlier on would show.
        encoder.encode(s.picture.view(), kAllTiles);
    }
    EXPECT_TRUE(blocksOf(encoder) == expectedFor(steps.back().picture, 300, 150).blocks);
}

} // namespace
} // namespace kestrova
