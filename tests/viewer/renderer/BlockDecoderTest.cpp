/*
 * Checks the tile decoder against a slower reference decoder, pixel by pixel, on seeded random
 * tiles. One helper builds a tile of 256 blocks and forces each block's mode through its first
 * byte; another decodes the same blocks with the reference and compares them with the BGRA output.
 * The tests cover tiles the decoder accepts, then one with a single block of another mode, written
 * into a wider picture.
 */
#include "viewer/renderer/BlockDecoder.h"

#include "tests/support/BC7TestDecoder.h"

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// 16 × 16 blocks of 16 bytes each.
constexpr int tileBytes = 4096;
constexpr int rowBytes = 64 * 4;

// A tile of random blocks; `mode` says which kind each block is: 6, 1, or anything else for a block of
// another mode.
std::vector<std::uint8_t> randomTile(std::mt19937& random, const std::function<int(int)>& mode) {
    std::vector<std::uint8_t> tile(tileBytes);
    for (auto& byte : tile) {
        byte = static_cast<std::uint8_t>(random());
    }
    for (int block = 0; block < 256; ++block) {
        std::uint8_t& first = tile[static_cast<std::size_t>(block) * 16];
        // A BC7 block's mode is the position of the lowest set bit in its first byte, so each case
        // fixes the bits up to that one and leaves those above random: for mode 1, 0xFF becomes
        // 0xFE.
        switch (mode(block)) {
        case 6:
            first = static_cast<std::uint8_t>(0x40 | (first & 0x80));
            break;
        case 1:
            first = static_cast<std::uint8_t>(0x02 | (first & 0xFC));
            break;
        default:
            first = static_cast<std::uint8_t>(0x08 | (first & 0xF0)); // mode 3
            break;
        }
    }
    return tile;
}

// Every pixel of the decoded tile against the format's definition, written the long way.
void expectAsDefined(const std::vector<std::uint8_t>& tile, const std::vector<std::uint8_t>& bgra) {
    for (int block = 0; block < 256; ++block) {
        BC7Block bytes{};
        std::copy_n(tile.begin() + block * 16, 16, bytes.begin());
        const auto expected = test::decodeBC7TestBlock(bytes);
        for (int k = 0; k < 16; ++k) {
            // Blocks run row by row, 16 to a row: block 200 starts at x 32, y 48, and its pixel 5
            // is at 33, 49.
            const int x = (block % 16) * 4 + k % 4;
            const int y = (block / 16) * 4 + k / 4;
            const std::uint8_t* pixel = bgra.data() + y * rowBytes + x * 4;
            // Opaque black stays the expectation when the reference returns nothing for a block.
            std::array<std::uint8_t, 4> want{0, 0, 0, 255};
            if (expected) {
                const auto& p = expected->rgba[static_cast<std::size_t>(k)];
                // The reference gives RGBA, the tile BGRA, and alpha is expected to be 255
                // whatever the block holds.
                want = {p[2], p[1], p[0], 255};
            }
            ASSERT_EQ((std::array<std::uint8_t, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), want)
                << "block " << block << ", pixel " << k;
        }
    }
}

TEST(BlockDecoderTest, ModesOneAndSixDecodeAsTheFormatDefinesThem) {
    std::mt19937 random(7);
    const std::vector<std::function<int(int)>> kinds = {[](int) { return 6; }, [](int) { return 1; },
                                                        [](int block) { return block % 3 == 0 ? 1 : 6; }};
    for (const auto& kind : kinds) {
        for (int round = 0; round < 8; ++round) {
            const auto tile = randomTile(random, kind);
            EXPECT_TRUE(BlockDecoder::decodable(tile.data()));
            // A pixel left unwritten keeps alpha 0x55 and so fails the comparison.
            std::vector<std::uint8_t> bgra(64 * rowBytes, 0x55);
            BlockDecoder::decodeTile(tile.data(), bgra.data(), rowBytes);
            expectAsDefined(tile, bgra);
        }
    }
}

TEST(BlockDecoderTest, BlocksOfOtherModesAreNotDecodableAndComeOutBlack) {
    std::mt19937 random(8);
    const auto tile = randomTile(random, [](int block) { return block == 200 ? 3 : 6; });
    EXPECT_FALSE(BlockDecoder::decodable(tile.data()));
    // Into a wider picture: rows lie a picture's width apart and nothing beside the tile is touched.
    constexpr int pictureRow = 3 * rowBytes;
    std::vector<std::uint8_t> picture(64 * pictureRow, 0x55);
    BlockDecoder::decodeTile(tile.data(), picture.data() + rowBytes, pictureRow);
    std::vector<std::uint8_t> bgra(64 * rowBytes);
    for (int y = 0; y < 64; ++y) {
        std::copy_n(picture.begin() + y * pictureRow + rowBytes, rowBytes, bgra.begin() + y * rowBytes);
        // The bytes bordering the tile on both sides, 255 and 512, and the row's two ends, 0 and
        // 767.
        for (int x : {0, rowBytes - 1, 2 * rowBytes, pictureRow - 1}) {
            ASSERT_EQ(picture[static_cast<std::size_t>(y * pictureRow + x)], 0x55) << "row " << y;
        }
    }
    expectAsDefined(tile, bgra); // block 200 black
}

} // namespace
} // namespace kestrova
