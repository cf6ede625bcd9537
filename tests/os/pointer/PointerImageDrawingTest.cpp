/*
 * Checks how a pointer image is drawn into RGBA bytes: the channel order, the stretching to a
 * target size, and what is refused. Images are filled in by hand and passed to draw with a width
 * and height; the answer is an optional vector of four bytes a pixel, row after row.
 */
#include "os/pointer/PointerImageDrawing.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// 0x80402010 holds alpha 80, red 40, green 20, blue 10 and comes out as 40 20 10 80: alpha moves
// to the end and the colours stay multiplied by it.
TEST(PointerImageDrawing, PremultipliedArgbBecomesRgbaBytes) {
    PointerImage image;
    image.width = 2;
    image.height = 1;
    image.argb = {0x80402010u, 0xFF00FF00u};
    const auto rgba = PointerImageDrawing::draw(image, 2, 1);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(*rgba, (std::vector<std::uint8_t>{0x40, 0x20, 0x10, 0x80, 0x00, 0xFF, 0x00, 0xFF}));
}

TEST(PointerImageDrawing, StretchesOverTheWholeRectangle) {
    PointerImage image;
    image.width = 2;
    image.height = 2;
    image.argb = {0xFFFF0000u, 0xFFFF0000u, 0x00000000u, 0x00000000u}; // red top row, clear bottom row
    const auto rgba = PointerImageDrawing::draw(image, 4, 6);
    ASSERT_TRUE(rgba);
    ASSERT_EQ(rgba->size(), 4u * 6 * 4);
    // The corners keep the image's own colours; the rows between blend.
    EXPECT_EQ((std::vector<std::uint8_t>(rgba->begin(), rgba->begin() + 4)),
              (std::vector<std::uint8_t>{0xFF, 0, 0, 0xFF}));
    EXPECT_EQ((std::vector<std::uint8_t>(rgba->end() - 4, rgba->end())),
              (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // Row 3, column 1 of a picture 4 wide: (3 * 4 + 1) * 4 + 3 = 55, that pixel's alpha byte.
    const std::uint8_t middleAlpha = (*rgba)[(3 * 4 + 1) * 4 + 3];
    EXPECT_GT(middleAlpha, 0);
    EXPECT_LT(middleAlpha, 0xFF);
}

TEST(PointerImageDrawing, RefusesEmptyOrMismatchedImagesAndSizes) {
    PointerImage image;
    image.width = 2;
    image.height = 2;
    image.argb = {1, 2, 3};
    EXPECT_EQ(PointerImageDrawing::draw(image, 2, 2), std::nullopt);
    // The fourth pixel makes the image valid, so the next two refusals come from the target size
    // alone.
    image.argb.push_back(4);
    EXPECT_EQ(PointerImageDrawing::draw(image, 0, 2), std::nullopt);
    EXPECT_EQ(PointerImageDrawing::draw(image, 2, 5000), std::nullopt);
    EXPECT_TRUE(PointerImageDrawing::draw(image, 1, 1));
    EXPECT_EQ(PointerImageDrawing::draw(PointerImage{}, 1, 1), std::nullopt);
}

} // namespace
} // namespace kestrova
