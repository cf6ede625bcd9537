/*
 * Checks how a requested size, density and variant become a display plan, and how a virtual
 * display is made from that plan on a fake platform. The planner tests compare plain values:
 * plan() gives either a complete plan or nothing. The display tests go through
 * VirtualDisplay::create, which passes the same plan to the platform, and then read the fake's
 * record of plans asked for and displays released. Impossible values end at the planning step, so
 * the platform is not asked about them.
 */
#include "host/capture/VirtualDisplay.h"

#include "core/messages/Vessa.h"
#include "host/capture/VirtualDisplayPlanner.h"
#include "tests/fakes/FakeVirtualDisplays.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Comparisons with NaN are false, so a range check has to be written so that NaN falls outside it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(VirtualDisplayPlannerTest, ThePanelSizeIsBelievedOnlyAtAPlausibleDensity) {
    struct Case {
        const char* what;
        int width;
        int height;
        bool hiDPI;
        Size given;
        Size expected;
    };
    // A believed size is passed on unrounded, as 25.4 shows. One bad side is enough to replace
    // both: with a height of -336 the good width of 597 becomes 591 too.
    const Case cases[] = {
        // 2560 points over 23.5 inches: about 109 points per inch.
        {"5K panel", 5120, 2880, true, {597, 336}, {597, 336}},
        {"no size", 5120, 2880, true, {0, 0}, {591, 333}},
        // 2560 points over 8.53 inches: 300 points per inch.
        {"300 ppi", 5120, 2880, true, {216.75, 121.92}, {591, 333}},
        {"negative", 5120, 2880, true, {-597, 336}, {591, 333}},
        {"negative height", 5120, 2880, true, {597, -336}, {591, 333}},
        {"not a number", 5120, 2880, true, {nan, 336}, {591, 333}},
        {"infinite height", 5120, 2880, true, {597, infinity}, {591, 333}},
        {"infinite width", 5120, 2880, true, {infinity, 336}, {591, 333}},
        // Both ends of the range are plausible: 250 and 60 points over one inch.
        {"250 ppi", 250, 100, false, {25.4, 10}, {25.4, 10}},
        {"251 ppi",
         251,
         100,
         false,
         {25.4, 10},
         {std::round(251 * 25.4 / 110), std::round(100 * 25.4 / 110)}},
        {"60 ppi", 60, 100, false, {25.4, 10}, {25.4, 10}},
        {"59 ppi", 59, 100, false, {25.4, 10}, {std::round(59 * 25.4 / 110), std::round(100 * 25.4 / 110)}},
        // Without hiDPI the points are the pixels: 1920 × 25.4 / 110 = 443.3, 1080 × 25.4 / 110 = 249.4.
        {"1080p, no size", 1920, 1080, false, {0, 0}, {443, 249}},
    };
    for (const Case& c : cases) {
        const auto plan = VirtualDisplayPlanner::plan("iMac", c.width, c.height, c.hiDPI, c.given, 0);
        ASSERT_TRUE(plan) << c.what;
        EXPECT_EQ(plan->sizeMM, c.expected) << c.what;
    }
}

TEST(VirtualDisplayPlannerTest, IdentityModeAndColourFollowTheSizeAndVariant) {
    const auto plan = VirtualDisplayPlanner::plan("Studio iMac", 1920, 1080, false, {600, 340}, 0);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->name, "Studio iMac");
    EXPECT_EQ(plan->pixelWidth, 1920);
    EXPECT_EQ(plan->pixelHeight, 1080);
    EXPECT_FALSE(plan->hiDPI);
    EXPECT_EQ(plan->vendorID, 0x5645u);
    EXPECT_EQ(plan->productID, 0x5341u);
    // The serial number holds the width in its upper 16 bits and the height in its lower 16: 1920
    // is 0x0780 and 1080 is 0x0438. Displays of different sizes therefore get different serial
    // numbers.
    EXPECT_EQ(plan->serialNumber, 0x07800438u);
    EXPECT_EQ(plan->modes, (std::vector<VirtualDisplayPlan::Mode>{{1920, 1080, 60}}));
    const VirtualDisplayPlan::Chromaticities p3{
        {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.3127, 0.3290}};
    EXPECT_EQ(plan->chromaticities, p3);

    struct Case {
        int variant;
        std::uint32_t product;
    };
    // The product number is the base plus the variant, which tells apart displays that share a
    // size and so a serial number.
    for (const Case c : {Case{0, 0x5341}, Case{1, 0x5342}, Case{2, 0x5343}, Case{3, 0x5344}}) {
        EXPECT_EQ(VirtualDisplayPlanner::plan("iMac", 1920, 1080, false, {}, c.variant)->productID,
                  c.product);
    }

    // At hiDPI the one mode is in points; an odd side loses its last pixel.
    const auto hiDPI = VirtualDisplayPlanner::plan("iMac", 3001, 1689, true, {}, 0);
    ASSERT_TRUE(hiDPI);
    // 3001 / 2 and 1689 / 2 are cut to 1500 and 844 points. The pixel size and the serial number
    // keep the odd values.
    EXPECT_EQ(hiDPI->modes, (std::vector<VirtualDisplayPlan::Mode>{{1500, 844, 60}}));
    EXPECT_EQ(hiDPI->pixelWidth, 3001) << "the stream keeps every pixel";
    EXPECT_EQ(hiDPI->serialNumber, (3001u << 16) | 1689u);
    EXPECT_EQ(VirtualDisplayPlanner::plan("iMac", 16384, 16384, false, {}, 0)->serialNumber, 0x40004000u)
        << "the width's top bit stays in 32 bits";
}

TEST(VirtualDisplayPlannerTest, SizesAndVariantsOutsideTheirRangesMakeNoPlan) {
    struct Case {
        int width;
        int height;
        bool hiDPI;
        int variant;
    };
    // Each case breaks one rule: sides run from 1 to 16384 pixels and variants from 0 to 3. One
    // pixel at hiDPI fails because half of it leaves a mode zero points wide.
    for (const Case c : {Case{16385, 1080, false, 0}, Case{1920, 16385, false, 0},
                         Case{-1920, 1080, false, 0}, Case{1920, -1, false, 0}, Case{0, 1080, false, 0},
                         Case{1, 1080, true, 0}, Case{1920, 1080, false, -1}, Case{1920, 1080, false, 4}}) {
        EXPECT_FALSE(VirtualDisplayPlanner::plan("iMac", c.width, c.height, c.hiDPI, {}, c.variant))
            << c.width << "x" << c.height << (c.hiDPI ? " hiDPI" : "") << " variant " << c.variant;
    }
    // The accepted edges: the largest side with the last variant, and two pixels at hiDPI, which
    // still make one point.
    EXPECT_TRUE(VirtualDisplayPlanner::plan("iMac", 16384, 16384, true, {}, 3));
    EXPECT_TRUE(VirtualDisplayPlanner::plan("iMac", 2, 2, true, {}, 0));
}

TEST(VirtualDisplayPlannerTest, TheLargestFullFrameIsTheChannelsCeiling) {
    // The two must stay equal: with a smaller message limit, a full frame of the largest display
    // that can be planned would no longer fit.
    EXPECT_EQ(VirtualDisplayPlanner::fullFrameBytes(16384, 16384), Vessa::maxMessageSize);
    // 30 × 17 tiles in 16 chunks.
    EXPECT_EQ(VirtualDisplayPlanner::fullFrameBytes(1920, 1080), 12 + 4 * 510 + 4 * 16 + 510 * 4096);
    EXPECT_EQ(VirtualDisplayPlanner::fullFrameBytes(1, 1), 12 + 4 + 4 + 4096);
}

TEST(VirtualDisplayTest, ADisplayIsMadeFromThePlanAndRemovedWhenItGoes) {
    test::FakeVirtualDisplays platform;
    auto display = VirtualDisplay::create(platform, "iMac", 5120, 2880, true, {597, 336}, 2);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->pixelWidth(), 5120);
    EXPECT_EQ(display->pixelHeight(), 2880);
    EXPECT_TRUE(display->hiDPI());
    EXPECT_EQ(display->displayID(), 1001u);
    EXPECT_TRUE(display->pointerCanReach());
    EXPECT_FALSE(display->profile().has_value()) << "no profile until the owner gives one";
    ASSERT_EQ(platform.record->plans.size(), 1u);
    // The platform must receive exactly what the planner gives for the same arguments, so create
    // may not adjust the plan on the way.
    EXPECT_EQ(platform.record->plans[0],
              VirtualDisplayPlanner::plan("iMac", 5120, 2880, true, {597, 336}, 2));
    EXPECT_TRUE(platform.isOnline(1001));

    // The object owns the display on the platform: destroying it releases the ID, with no separate
    // call to remove it.
    display.reset();
    EXPECT_EQ(platform.record->released, std::vector<std::uint32_t>{1001});
    EXPECT_FALSE(platform.isOnline(1001));
}

TEST(VirtualDisplayTest, ARefusalOrImpossibleValuesGiveNoDisplay) {
    test::FakeVirtualDisplays platform;
    platform.refuse = true;
    EXPECT_EQ(VirtualDisplay::create(platform, "iMac", 1920, 1080, false, {}, 0), nullptr);
    // The fake records a plan even when it refuses it, so this count shows whether the platform
    // was reached. It has to stay at 1 through the two impossible requests below.
    EXPECT_EQ(platform.record->plans.size(), 1u) << "the platform was asked";

    platform.refuse = false;
    EXPECT_EQ(VirtualDisplay::create(platform, "iMac", 20000, 1080, false, {}, 0), nullptr);
    EXPECT_EQ(VirtualDisplay::create(platform, "iMac", 1920, 1080, false, {}, 7), nullptr);
    EXPECT_EQ(platform.record->plans.size(), 1u) << "impossible values never reach the platform";
    // No display was made, so there is no ID to give back.
    EXPECT_TRUE(platform.record->released.empty());
}

} // namespace
} // namespace kestrova
