/*
 * Checks the arithmetic that places a picture in a drawable and finds the parts it leaves bare.
 * fitPicture gives a centred rectangle on whole pixels, and uncovered splits an area around a
 * covering rectangle into bands, which for a fitted picture are the bars beside it.
 */
#include "viewer/renderer/PictureFit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(PictureFit, FitsOnWholePixelsWithTheAspectKept) {
    struct Case {
        int drawableWidth;
        int drawableHeight;
        int width;
        int height;
        PictureRect expected;
    };
    // The smaller of the two scales decides. 1280 × 1024 in 1920 × 1080 has 1.5 and 1.0546875, so
    // the width is 1280 · 1.0546875 = 1350 and x is (1920 − 1350) / 2 = 285. A picture side of
    // zero or less, or a drawable without width, gives the empty rectangle.
    const Case cases[] = {
        {2560, 1440, 1920, 1080, {0, 0, 2560, 1440}},   // s = 4/3, fills the drawable
        {2560, 1440, 2560, 1440, {0, 0, 2560, 1440}},   // one to one
        {2560, 1440, 1920, 1200, {128, 0, 2304, 1440}}, // s = 1.2, bars left and right
        {2560, 1440, 5120, 2880, {0, 0, 2560, 1440}},   // scaled down
        {1920, 1080, 1280, 1024, {285, 0, 1350, 1080}}, // s = 1.0546875
        {1280, 1024, 1920, 1080, {0, 152, 1280, 720}},  // bars above and below
        {3, 1, 2, 1, {1, 0, 2, 1}},                     // the half pixel goes away from zero
        {5, 2, 3, 3, {2, 0, 2, 2}},                     // 2/3 · 3 = 2; x = round(1.5) = 2
        {2560, 1440, 0, 1080, {}},                      // no picture
        {2560, 1440, 1920, -1, {}},
        {0, 1440, 1920, 1080, {}}, // no drawable
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitPicture(c.drawableWidth, c.drawableHeight, c.width, c.height), c.expected)
            << c.width << "x" << c.height << " in " << c.drawableWidth << "x" << c.drawableHeight;
    }
}

TEST(PictureFit, UncoveredBandsLeaveOnlyTheCover) {
    using ::testing::ElementsAreArray;
    struct Case {
        const char* what;
        PictureRect area;
        PictureRect cover;
        std::vector<PictureRect> expected;
    };
    // The order of the bands is part of the check: above, below, left, right. The first two take
    // the area's full width and the others just the rows of the cover, so no pixel is listed
    // twice; in "all four" 30 + 20 + 10 + 20 = 80 pixels remain, which is 100 − 20.
    const std::vector<Case> cases = {
        {"covered whole", {0, 0, 100, 50}, {0, 0, 100, 50}, {}},
        {"covered and more", {10, 10, 20, 20}, {0, 0, 100, 50}, {}},
        {"bars left and right", {0, 0, 100, 50}, {10, 0, 80, 50}, {{0, 0, 10, 50}, {90, 0, 10, 50}}},
        {"bars above and below", {0, 0, 100, 50}, {0, 5, 100, 40}, {{0, 0, 100, 5}, {0, 45, 100, 5}}},
        {"within one bar", {2, 3, 6, 4}, {10, 0, 80, 50}, {{2, 3, 6, 4}}},
        {"across the cover's edge", {5, 10, 10, 10}, {10, 0, 80, 50}, {{5, 10, 5, 10}}},
        {"all four",
         {0, 0, 10, 10},
         {2, 3, 4, 5},
         {{0, 0, 10, 3}, {0, 8, 10, 2}, {0, 3, 2, 5}, {6, 3, 4, 5}}},
        {"no cover", {0, 0, 10, 10}, {}, {{0, 0, 10, 10}}},
        {"a cover beside", {0, 0, 10, 10}, {20, 0, 10, 10}, {{0, 0, 10, 10}}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(uncovered(c.area, c.cover), ElementsAreArray(c.expected)) << c.what;
    }
}

} // namespace
} // namespace kestrova
