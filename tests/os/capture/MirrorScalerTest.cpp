/*
 * Compares MirrorScaler with a slow floating-point bilinear scale and checks the limits of what it
 * touches. One scaler is built from a source size and a destination box, then draw fills the
 * requested output areas and mapOutward tells which output box a source change can reach. The
 * tests cover the accuracy of the colours, that pixels outside the requested area or the
 * destination stay as they were, and that the mapped box is neither too small nor far too large.
 */
#include "os/capture/MirrorScaler.h"

#include "os/dispatch/ThreadPool.h"
#include "tests/os/capture/ReferenceScale.h"

#include <cstring>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Owns the pixels and a PixelBuffer that points into them. The vector is declared first so that
// its storage exists when the buffer takes the address; replacing or copying the vector calls for
// setting the pointer anew.
struct Picture {
    Picture(int width, int height, std::uint32_t fill = 0xFF000000u)
        : pixels(static_cast<std::size_t>(width) * height, fill), buffer{width, height,
                                                                         static_cast<std::size_t>(width) * 4,
                                                                         reinterpret_cast<std::uint8_t*>(
                                                                             pixels.data())} {}
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * buffer.width + x]; }
    std::vector<std::uint32_t> pixels;
    PixelBuffer buffer;
};

// The destination is a box in output pixels with x2 and y2 excluded: 20 to 740 is 720 pixels wide,
// half of 1440.
struct ScaleCase {
    int sourceWidth, sourceHeight;
    pixman_box32_t destination;
    int outputWidth, outputHeight;
};

class MirrorScalerTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(MirrorScalerTest, MatchesAPlainBilinearScaleWithinTwoLevels) {
    const ScaleCase& c = GetParam();
    Picture source(c.sourceWidth, c.sourceHeight);
    source.pixels = test::testPattern(c.sourceWidth, c.sourceHeight);
    // The assignment above swaps in other storage, so the buffer must be pointed at it before
    // drawing.
    source.buffer.data = reinterpret_cast<std::uint8_t*>(source.pixels.data());
    Picture output(c.outputWidth, c.outputHeight, 0xFF000000u);
    MirrorScaler scaler(c.sourceWidth, c.sourceHeight, c.destination);
    ThreadPool pool(4);
    const pixman_box32_t everything{0, 0, c.outputWidth, c.outputHeight};
    // The thread pool is passed here, while the other tests pass null, so both ways of drawing are
    // exercised.
    scaler.draw(source.buffer, output.buffer, std::span(&everything, 1), &pool);

    const int width = c.destination.x2 - c.destination.x1;
    const int height = c.destination.y2 - c.destination.y1;
    int worst = 0;
    for (int y = 0; y < c.outputHeight; ++y) {
        for (int x = 0; x < c.outputWidth; ++x) {
            const std::uint32_t got = output.at(x, y);
            const bool inside = x >= c.destination.x1 && x < c.destination.x2 && y >= c.destination.y1 &&
                                y < c.destination.y2;
            if (!inside) {
                ASSERT_EQ(got, 0xFF000000u) << "outside the destination at " << x << "," << y;
                continue;
            }
            // The test pattern leaves the top byte at 0, so a value of 0xFF cannot have been
            // copied from the source.
            ASSERT_EQ(got >> 24, 0xFFu) << "opaque";
            for (int shift : {16, 8, 0}) {
                // The reference counts from the destination's corner. In the first case output x =
                // 20 becomes 0 and samples at 0.5 * 1440 / 720 - 0.5 = 0.5, halfway between source
                // columns 0 and 1.
                const double want =
                    test::referenceBilinear(source.pixels, c.sourceWidth, c.sourceHeight, width, height,
                                            x - c.destination.x1, y - c.destination.y1, shift);
                // Rounded to whole levels first, so a difference of 2.4 still passes as 2.
                const int difference =
                    static_cast<int>(std::lround(std::abs(double((got >> shift) & 0xFF) - want)));
                worst = std::max(worst, difference);
            }
        }
    }
    EXPECT_LE(worst, 2);
}

// The last case scales by 130 / 200 = 0.65 across and 170 / 100 = 1.7 down, so mixing up the axes
// would show.
INSTANTIATE_TEST_SUITE_P(Cases, MirrorScalerTest,
                         ::testing::Values(
                             // Down: 1440 × 900 shown at 0.5, centred.
                             ScaleCase{1440, 900, {20, 0, 740, 450}, 760, 450},
                             // Up by 3.2 into a strip of a larger picture.
                             ScaleCase{90, 60, {16, 0, 304, 192}, 320, 192},
                             // 640 × 480 fitted into 1000 × 700: a step that drifts shows at hard edges.
                             ScaleCase{640, 480, {33, 0, 967, 700}, 1000, 700},
                             // Different factors per axis.
                             ScaleCase{200, 100, {0, 0, 130, 170}, 130, 170}));

// With a source of one colour, blending has to return precisely that colour, so the comparison can
// be exact. The output starts in another colour to reveal a pixel written outside the area.
TEST(MirrorScaler, RedrawsOnlyTheAreasAskedFor) {
    Picture source(100, 100, 0xFF102030u);
    Picture output(200, 200, 0xFFABCDEFu);
    MirrorScaler scaler(100, 100, {0, 0, 200, 200});
    const pixman_box32_t area{20, 40, 60, 70};
    scaler.draw(source.buffer, output.buffer, std::span(&area, 1), nullptr);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            const bool inside = x >= 20 && x < 60 && y >= 40 && y < 70;
            ASSERT_EQ(output.at(x, y), inside ? 0xFF102030u : 0xFFABCDEFu) << x << "," << y;
        }
    }
}

// Whatever a change of source pixels alters in the output lies inside the mapped box.
TEST(MirrorScaler, TheMappedBoxCoversEveryOutputPixelAChangeReaches) {
    for (const ScaleCase& c :
         {ScaleCase{1440, 900, {20, 0, 740, 450}, 760, 450}, ScaleCase{90, 60, {16, 0, 304, 192}, 320, 192},
          ScaleCase{333, 77, {1, 3, 998, 460}, 1000, 470}}) {
        MirrorScaler scaler(c.sourceWidth, c.sourceHeight, c.destination);
        const pixman_box32_t everything{0, 0, c.outputWidth, c.outputHeight};
        // One pixel in the first corner, a short run inside, and three pixels in the opposite
        // corner. The corners matter because the filter repeats the edge pixels there.
        for (const pixman_box32_t& change :
             {pixman_box32_t{0, 0, 1, 1}, pixman_box32_t{5, 7, 9, 8},
              pixman_box32_t{c.sourceWidth - 3, c.sourceHeight - 1, c.sourceWidth, c.sourceHeight}}) {
            Picture source(c.sourceWidth, c.sourceHeight, 0xFF000000u);
            Picture before(c.outputWidth, c.outputHeight);
            Picture after(c.outputWidth, c.outputHeight);
            // The same scaler draws the black source and then the one with a white block, so a
            // pixel that differs owes it to the changed source. White on black makes even a small
            // filter weight visible.
            scaler.draw(source.buffer, before.buffer, std::span(&everything, 1), nullptr);
            for (int y = change.y1; y < change.y2; ++y) {
                for (int x = change.x1; x < change.x2; ++x) {
                    source.pixels[static_cast<std::size_t>(y) * c.sourceWidth + x] = 0xFFFFFFFFu;
                }
            }
            scaler.draw(source.buffer, after.buffer, std::span(&everything, 1), nullptr);
            const pixman_box32_t mapped = scaler.mapOutward(change);
            int changed = 0;
            for (int y = 0; y < c.outputHeight; ++y) {
                for (int x = 0; x < c.outputWidth; ++x) {
                    if (before.at(x, y) != after.at(x, y)) {
                        ++changed;
                        ASSERT_TRUE(x >= mapped.x1 && x < mapped.x2 && y >= mapped.y1 && y < mapped.y2)
                            << "output " << x << "," << y << " changed outside the mapped box";
                    }
                }
            }
            // Without a changed pixel the loop above would pass while proving nothing.
            EXPECT_GT(changed, 0);
            // Outward, but not wastefully so: at most the filter's reach and a pixel either side.
            const double scaleX = double(c.destination.x2 - c.destination.x1) / c.sourceWidth;
            // For the 90 × 60 case the scale is 288 / 90 = 3.2, so a change one pixel wide may map
            // to at most (1 + 1) * 3.2 + 4 = 10.4, that is 10 columns. Only the width is bounded
            // here.
            EXPECT_LE(mapped.x2 - mapped.x1, (change.x2 - change.x1 + 1) * scaleX + 4);
        }
    }
}

} // namespace
} // namespace kestrova
