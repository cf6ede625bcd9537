/*
 * Checks that a packed 0xRRGGBB number splits into red, green and blue fractions of 255, and that
 * the brand's names and website keep the expected form.
 */
#include "core/platform/Brand.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(Brand, ColourComponentsAreEachByteOver255) {
    struct Case {
        std::uint32_t rgb;
        double red, green, blue;
    };
    const Case cases[] = {
        {Brand::Colour::paper, 1.0, 253 / 255.0, 249 / 255.0},
        {0x000000, 0, 0, 0},
        {Brand::Colour::navy, 12 / 255.0, 46 / 255.0, 90 / 255.0},
        {Brand::Colour::problem, 192 / 255.0, 82 / 255.0, 74 / 255.0},
        {0xFF0001, 1.0, 0, 1 / 255.0},
    };
    for (const Case& c : cases) {
        const auto components = Brand::Colour::components(c.rgb);
        // The comparison is exact, so a component has to come out as the very double that byte /
        // 255.0 gives: 0xFF0001 yields 1.0, 0 and 1 / 255.0.
        EXPECT_EQ(components.red, c.red) << std::hex << c.rgb;
        EXPECT_EQ(components.green, c.green) << std::hex << c.rgb;
        EXPECT_EQ(components.blue, c.blue) << std::hex << c.rgb;
    }
}

TEST(Brand, TextsAndTheConfiguredWebsite) {
    EXPECT_EQ(Brand::name, Brand::hostApp);
    EXPECT_EQ(Brand::viewerApp, "Kestrova Viewer");
    EXPECT_TRUE(Brand::website().starts_with("https://"));
}

} // namespace
} // namespace kestrova
