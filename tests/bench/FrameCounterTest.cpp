/*
 * Checks that FrameCounter reads back the number it drew into a picture, and that it gives nothing
 * for pixels that hold no whole counter. pictureWith() draws onto grey and patchOf() cuts out the
 * counter's rectangle, which is what read() takes; some tests damage or replace that patch in
 * between.
 */
#include "bench/FrameCounter.h"

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

namespace kestrova::bench {
namespace {

constexpr int pictureWidth = 200;
constexpr int pictureHeight = 100;
// The patch must fit into what is left from this corner, 200 - 72 = 128 by 100 - 24 = 76 pixels:
// patchOf() does no bounds check.
constexpr int patchX = 72;
constexpr int patchY = 24;

std::vector<std::uint32_t> pictureWith(std::uint32_t number) {
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(pictureWidth) * pictureHeight, 0x00808080U);
    FrameCounter::draw(picture, pictureWidth, patchX, patchY, number);
    return picture;
}

std::vector<std::uint32_t> patchOf(const std::vector<std::uint32_t>& picture) {
    std::vector<std::uint32_t> patch;
    for (int y = 0; y < FrameCounter::height; ++y) {
        for (int x = 0; x < FrameCounter::width; ++x) {
            patch.push_back(picture[static_cast<std::size_t>(patchY + y) * pictureWidth +
                                    static_cast<std::size_t>(patchX + x)]);
        }
    }
    return patch;
}

TEST(FrameCounterTest, ReadsBackTheLow16BitsOfWhatWasDrawn) {
    // The last case goes past 16 bits: 0x1002A & 0xFFFF is 0x2A.
    const struct {
        std::uint32_t drawn;
        std::uint32_t read;
    } cases[] = {{0, 0}, {1, 1}, {255, 255}, {256, 256}, {0x5A5A, 0x5A5A}, {0xFFFF, 0xFFFF}, {0x1002A, 0x2A}};
    for (const auto& c : cases) {
        EXPECT_EQ(FrameCounter::read(patchOf(pictureWith(c.drawn))), c.read) << c.drawn;
    }
}

TEST(FrameCounterTest, SurvivesTheErrorsOfALossyEncoder) {
    auto patch = patchOf(pictureWith(0xA5C3));
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::uint32_t seed = 7;
    for (auto& pixel : patch) {
        // Up to ±60 on each channel, as JPEG ringing or a coarse BC7 endpoint leaves it.
        std::uint32_t noisy = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            seed = seed * 1664525U + 1013904223U;
            const int channel = static_cast<int>((pixel >> shift) & 0xFFU);
            const int error = static_cast<int>(seed >> 25) - 60;
            // Clamped so that the sum stays in its own channel: 250 + 40 becomes 255 instead of
            // carrying into the next byte.
            noisy |= static_cast<std::uint32_t>(std::clamp(channel + error, 0, 255)) << shift;
        }
        pixel = noisy;
    }
    EXPECT_EQ(FrameCounter::read(patch), 0xA5C3U);
}

TEST(FrameCounterTest, APatchCaughtBetweenTwoPicturesIsRefused) {
    // A screen updated from the top down, read while the tear lay on each cell boundary.
    const auto before = patchOf(pictureWith(0x3C96));
    // Flipping all 16 bits, 0x3C96 into 0xC369, makes the two numbers differ in each bit, so the
    // parts above and below the tear agree on none.
    const auto after = patchOf(pictureWith(0x3C96 ^ 0xFFFF));
    for (int tear = 8; tear < FrameCounter::height; tear += 8) {
        auto patch = after;
        std::copy(before.begin() + tear * FrameCounter::width, before.end(),
                  patch.begin() + tear * FrameCounter::width);
        EXPECT_EQ(FrameCounter::read(patch), std::nullopt) << tear;
    }
}

TEST(FrameCounterTest, NothingIsReadWhereNoCounterIs) {
    for (const std::uint32_t colour : {0x00000000U, 0x00FFFFFFU, 0x00808080U}) {
        EXPECT_EQ(FrameCounter::read(
                      std::vector<std::uint32_t>(FrameCounter::width * FrameCounter::height, colour)),
                  std::nullopt);
    }
    // Ten pixels are no full patch: a wrong size has to give nothing too.
    EXPECT_EQ(FrameCounter::read(std::vector<std::uint32_t>(10, 0)), std::nullopt);
}

} // namespace
} // namespace kestrova::bench
