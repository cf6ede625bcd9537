#include "viewer/renderer/ColourTable.h"

#include "os/colour/SrgbProfile.h"
#include "tests/support/TestProfiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

constexpr int last = ColourTable::size - 1;

std::array<int, 3> entry(const ColourTable& table, int red, int green, int blue) {
    const std::size_t at =
        3 * static_cast<std::size_t>((blue * ColourTable::size + green) * ColourTable::size + red);
    return {table.entries()[at], table.entries()[at + 1], table.entries()[at + 2]};
}

std::array<int, 3> gridInput(int red, int green, int blue) {
    const auto level = [](int step) { return (step * 65535 + last / 2) / last; };
    return {level(red), level(green), level(blue)};
}

void expectNear(std::array<int, 3> actual, std::array<int, 3> expected, int tolerance) {
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_LE(std::abs(actual[i] - expected[i]), tolerance)
            << "channel " << i << ": " << actual[i] << " against " << expected[i];
    }
}

TEST(ColourTable, ToAnSrgbScreenKeepsGreysAndPullsSaturatedColoursIn) {
    for (const auto& profile :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3, 4}, test::greyProfileBytes()}) {
        const ColourTable table = ColourTable::fromDisplayP3(profile);
        EXPECT_TRUE(table.screenIsSrgb());
        ASSERT_EQ(table.entries().size(), 3U * ColourTable::size * ColourTable::size * ColourTable::size);
        // Both spaces share white and tone curve.
        for (const int step : {0, 8, 16, 31, last}) {
            SCOPED_TRACE(step);
            expectNear(entry(table, step, step, step), gridInput(step, step, step), 40);
        }
        // Display P3 red lies beyond sRGB: it becomes sRGB's own red.
        expectNear(entry(table, last, 0, 0), {65535, 0, 0}, 40);
        // Other colours move as LittleCMS says, away from their Display P3 numbers.
        for (const auto& point : {std::array{last, 16, 0}, std::array{20, 12, 6}, std::array{3, 25, 30}}) {
            const std::array<int, 3> input = gridInput(point[0], point[1], point[2]);
            const std::array<double, 3> srgb =
                test::displayP3ToSrgb({input[0] / 65535.0, input[1] / 65535.0, input[2] / 65535.0});
            const std::array<int, 3> got = entry(table, point[0], point[1], point[2]);
            expectNear(got,
                       {static_cast<int>(srgb[0] * 65535), static_cast<int>(srgb[1] * 65535),
                        static_cast<int>(srgb[2] * 65535)},
                       200);
            int moved = 0;
            for (std::size_t i = 0; i < 3; ++i) {
                moved = std::max(moved, std::abs(got[i] - input[i]));
            }
            EXPECT_GT(moved, 1000);
        }
    }
}

TEST(ColourTable, ToADisplayP3ScreenChangesNothing) {
    const ColourTable table = ColourTable::fromDisplayP3(test::displayP3ProfileBytes());
    EXPECT_FALSE(table.screenIsSrgb());
    for (const auto& point : {std::array{0, 0, 0}, std::array{last, 0, 0}, std::array{5, 17, 29},
                              std::array{last, last, last}, std::array{16, 16, 16}}) {
        expectNear(entry(table, point[0], point[1], point[2]), gridInput(point[0], point[1], point[2]), 80);
    }
}

double srgbEncoded(double light) {
    return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
}

// The matrix and curves say what LittleCMS says, also for colours whose sRGB channel is near black while
// their Display P3 channels are not: there a table's straight pieces between grid points go wrong.
TEST(ColourTable, ScreensOfPrimariesAndCurvesGoThroughMatrixAndCurves) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> profile;
        std::array<double, 9> matrix;
    };
    const Case cases[] = {
        {"no profile", {}, {1.2249, -0.2247, 0, -0.0420, 1.0419, 0, -0.0197, -0.0786, 1.0979}},
        {"Display P3 screen", test::displayP3ProfileBytes(), {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const Case& screen : cases) {
        SCOPED_TRACE(screen.name);
        const ColourTable table = ColourTable::fromDisplayP3(screen.profile);
        ASSERT_TRUE(table.shaper().has_value());
        const ColourTable::Shaper& shaper = *table.shaper();
        for (std::size_t i = 0; i < 9; ++i) {
            EXPECT_NEAR(shaper.toScreen[i], screen.matrix[i], 2e-3) << "entry " << i;
        }
        ASSERT_EQ(shaper.curves.size(), 3U * ColourTable::curveSize);
        // Both screens have sRGB's curve, sampled at the cubes of even steps.
        for (const int i : {0, 1, 60, 600, 2000, ColourTable::curveSize - 1}) {
            const double root = i / double(ColourTable::curveSize - 1);
            for (std::size_t channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(shaper.curves[static_cast<std::size_t>(i) * 3 + channel] / 65535.0,
                            srgbEncoded(root * root * root), 1e-4)
                    << "entry " << i << " channel " << channel;
            }
        }
    }
}

TEST(ColourTable, AScreenDescribedByTablesGoesThroughTheTable) {
    const ColourTable table = ColourTable::fromDisplayP3(test::srgbProfileBytesInTables());
    EXPECT_FALSE(table.screenIsSrgb());
    EXPECT_FALSE(table.shaper().has_value());
    // Still sRGB, only said through tables: Display P3 red becomes sRGB's own red.
    expectNear(entry(table, last, 0, 0), {65535, 0, 0}, 700);
}

TEST(ColourTable, AProfileThatIsNoDisplayLeavesTheSrgbShaper) {
    const ColourTable table = ColourTable::fromDisplayP3(test::greyProfileBytes());
    EXPECT_TRUE(table.screenIsSrgb());
    ASSERT_TRUE(table.shaper().has_value());
    EXPECT_NEAR(table.shaper()->toScreen[0], 1.2249, 2e-3);
}

// The sRGB profile a viewer offers for a screen without one is the screen the renderer assumes there, to
// within the fixed-point numbers an ICC file stores.
TEST(ColourTable, TheOfferedSrgbProfileDrawsAsAScreenWithoutOne) {
    const ColourTable none = ColourTable::fromDisplayP3({});
    const ColourTable offered = ColourTable::fromDisplayP3(SrgbProfile::bytes());
    ASSERT_EQ(offered.entries().size(), none.entries().size());
    int largest = 0;
    for (std::size_t i = 0; i < none.entries().size(); ++i) {
        largest = std::max(largest, std::abs(offered.entries()[i] - none.entries()[i]));
    }
    EXPECT_LE(largest, 64) << "of 65535: a quarter of an 8-bit level";
    ASSERT_TRUE(offered.shaper().has_value() && none.shaper().has_value());
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(offered.shaper()->toScreen[i], none.shaper()->toScreen[i], 1e-4) << i;
    }
}

} // namespace
} // namespace kestrova
