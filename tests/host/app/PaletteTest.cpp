/*
 * Checks that the Qt colours carry the same values as the shared brand constants, and that fading
 * a colour changes its alpha alone.
 */
#include "host/app/Palette.h"

#include "core/platform/Brand.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(Palette, EachColourIsTheBrandValueOpaque) {
    struct Entry {
        const char* name;
        const QColor& colour;
        std::uint32_t brand;
    };
    const Entry entries[] = {
        {"navy", Palette::navy(), Brand::Colour::navy},
        {"navyRaised", Palette::navyRaised(), Brand::Colour::navyRaised},
        {"steel", Palette::steel(), Brand::Colour::steel},
        {"steelLight", Palette::steelLight(), Brand::Colour::steelLight},
        {"sky", Palette::sky(), Brand::Colour::sky},
        {"mist", Palette::mist(), Brand::Colour::mist},
        {"cream", Palette::cream(), Brand::Colour::cream},
        {"paper", Palette::paper(), Brand::Colour::paper},
        {"action", Palette::action(), Brand::Colour::action},
        {"good", Palette::good(), Brand::Colour::good},
        {"caution", Palette::caution(), Brand::Colour::caution},
        {"problem", Palette::problem(), Brand::Colour::problem},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        // rgb() fills the top byte with 0xFF, while the brand constants hold only red, green and
        // blue, so that byte is masked off before comparing.
        EXPECT_EQ(entry.colour.rgb() & 0xFFFFFFu, entry.brand);
        EXPECT_EQ(entry.colour.alpha(), 255);
        EXPECT_EQ(entry.colour.spec(), QColor::Rgb);
    }
}

TEST(Palette, OpacitiesBecomeTheirOwnAlpha) {
    struct Case {
        double opacity;
        int alpha;
    };
    // Alpha is the opacity times 255, rounded to nearest: 0.18 gives 45.9 and so 46, where cutting
    // off would give 45; 0.55 gives 140.25 and so 140.
    const Case cases[] = {{0.18, 46}, {0.22, 56}, {0.55, 140}, {0.6, 153}, {0.75, 191}, {1.0, 255}, {0.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opacity);
        const QColor faded = Palette::withOpacity(Palette::problem(), c.opacity);
        EXPECT_EQ(faded.alpha(), c.alpha);
        EXPECT_EQ(faded.rgb() & 0xFFFFFFu, Brand::Colour::problem);
    }
}

} // namespace
} // namespace kestrova
