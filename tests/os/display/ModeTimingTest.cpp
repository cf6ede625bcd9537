/*
 * Checks the timings that ModeTiming::reducedBlanking computes from a width, a height and a rate.
 * One mode is compared figure by figure, a table of sizes checks the sync length and the order of
 * the edges, and a huge mode checks the limit of the clock.
 */
#include "os/display/ModeTiming.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ModeTimingTest, ReducedBlankingMatchesTheStandardsOwnFigures) {
    // 1920 × 1080 reduced blanking as the standard's tables give it: 2080 × 1111 in all, syncs at
    // 1968–2000 and 1083–1088 (5 lines for 16:9), +hsync −vsync.
    const ModeTiming mode = ModeTiming::reducedBlanking(1920, 1080, 60);
    EXPECT_EQ(mode.width, 1920);
    EXPECT_EQ(mode.height, 1080);
    EXPECT_EQ(mode.hTotal, 2080);
    EXPECT_EQ(mode.hSyncStart, 1968);
    EXPECT_EQ(mode.hSyncEnd, 2000);
    EXPECT_EQ(mode.vTotal, 1111);
    EXPECT_EQ(mode.vSyncStart, 1083);
    EXPECT_EQ(mode.vSyncEnd, 1088);
    EXPECT_TRUE(mode.hSyncPositive);
    EXPECT_TRUE(mode.vSyncNegative);
    // 2080 × 1111 × 60 = 138,652,800, which still fits in 32 bits.
    EXPECT_EQ(mode.dotClock, 2080u * 1111u * 60u) << "exactly 60 Hz";
    EXPECT_DOUBLE_EQ(mode.refresh(), 60.0);
}

TEST(ModeTimingTest, SidesAreKeptAsGivenAndOddRatiosTakeTheLongSync) {
    struct Case {
        int width;
        int height;
        int vSync;
    };
    // The sync length follows the aspect ratio: 16:9 gives 5 lines, 4:3 gives 4, 16:10 gives 6 and
    // 5:4 gives 7. 1001 × 333 and 1 × 1 match none of these and get 10.
    for (const Case c : {Case{1280, 720, 5}, Case{1024, 768, 4}, Case{1680, 1050, 6}, Case{1280, 1024, 7},
                         Case{1001, 333, 10}, Case{1, 1, 10}}) {
        const ModeTiming mode = ModeTiming::reducedBlanking(c.width, c.height, 60);
        EXPECT_EQ(mode.width, c.width);
        EXPECT_EQ(mode.height, c.height);
        EXPECT_EQ(mode.vSyncEnd - mode.vSyncStart, c.vSync) << c.width << "x" << c.height;
        // The strict comparisons demand a gap on both sides of each sync pulse, even for a 1 × 1
        // mode.
        EXPECT_GT(mode.hSyncStart, mode.width);
        EXPECT_GT(mode.vSyncStart, mode.height);
        EXPECT_GT(mode.hTotal, mode.hSyncEnd);
        EXPECT_GT(mode.vTotal, mode.vSyncEnd);
        EXPECT_NEAR(mode.refresh(), 60.0, 1e-6) << c.width << "x" << c.height;
    }
}

TEST(ModeTimingTest, AClockBeyondThirtyTwoBitsIsCappedAndTheRateFalls) {
    // The visible pixels alone need 16384 × 16384 × 60, about 16.1 billion a second, against a
    // limit of about 4.29 billion. The capped clock therefore yields a little under 16 Hz.
    const ModeTiming mode = ModeTiming::reducedBlanking(16384, 16384, 60);
    EXPECT_EQ(mode.dotClock, std::numeric_limits<std::uint32_t>::max());
    EXPECT_LT(mode.refresh(), 60.0);
    EXPECT_GT(mode.refresh(), 10.0);
    // RandR carries the totals in 16-bit fields.
    EXPECT_LE(mode.hTotal, 65535);
    EXPECT_LE(mode.vTotal, 65535);
}

} // namespace
} // namespace kestrova
