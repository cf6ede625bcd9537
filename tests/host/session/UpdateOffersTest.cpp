/*
 * Checks when an update transfer may start: a least spacing between starts, one transfer at a
 * time, and a limited memory of the sources already served. Time is passed in as plain numbers, so
 * no clock or server takes part. Each test keeps one object through all its asks, because an
 * answer depends on the starts granted before it.
 */
#include "host/session/UpdateOffers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

UpdateOffers carrying(std::uint32_t build) {
    UpdateOffers offers;
    offers.carry(ViewerUpdate{build, std::vector<std::uint8_t>(100, 0x33)});
    return offers;
}

std::string sourceNumber(int i) {
    return "fd00:1::" + std::to_string(100 + i);
}

TEST(UpdateOffers, TransfersStartAFewSecondsApartWhateverTheirSources) {
    UpdateOffers offers = carrying(200);
    const double t = 1000;
    struct Ask {
        double at;
        std::optional<std::string> source;
        bool transferRunning;
        bool starts;
    };
    // The spacing counts from the last start granted, not from the last ask: after the start at t
    // + 5, the ask at t + 9.99 is refused and the one at t + 10 allowed. An ask without a source
    // is held to the same spacing.
    const Ask asks[] = {
        {t, "fd00:1::1", false, true},
        {t + 0.1, "fd00:1::2", false, false},
        {t + 4.9, std::nullopt, false, false},
        {t + 5, std::nullopt, false, true},
        {t + 9.99, "fd00:1::3", false, false},
        {t + 10, "fd00:1::3", false, true},
        // Asks the spacing refuses take nothing of the source's share.
        {t + 11, "fd00:1::5", false, false},
        {t + 12, "fd00:1::5", false, false},
        {t + 14.9, "fd00:1::5", false, false},
        {t + 15, "fd00:1::5", false, true},
        // A transfer still running holds the next back, however long ago it started.
        {t + 20, "fd00:1::4", true, false},
        {t + 20, "fd00:1::4", false, true},
    };
    for (const Ask& ask : asks) {
        EXPECT_EQ(offers.start(ask.source, ask.transferRunning, ask.at).has_value(), ask.starts)
            << ask.at - t;
    }
}

TEST(UpdateOffers, OnlySoManySourcesAreCountedAndTheOneHeardOfLongestAgoIsForgottenFirst) {
    UpdateOffers offers = carrying(200);
    const int sources = static_cast<int>(UpdateOffers::sourcesKept) + 6;
    double now = 1000;
    for (int i = 0; i < sources; ++i) {
        ASSERT_TRUE(offers.start(sourceNumber(i), false, now)) << i;
        offers.delivered(sourceNumber(i), 200, now + 1);
        EXPECT_LE(offers.sourcesCounted(), UpdateOffers::sourcesKept);
        now += UpdateOffers::startSpacingSeconds;
    }
    // If the repeat time had passed, age alone could let a source ask again, and the refusals
    // below would not show that it is still remembered.
    ASSERT_LT(now - 1000, UpdateOffers::repeatSeconds);
    // The latest sources still have theirs; the first ones were forgotten and may have it again.
    EXPECT_FALSE(offers.start(sourceNumber(sources - 1), false, now));
    // With six sources more than are kept, numbers 0 to 5 are forgotten and 6 is the oldest left.
    // It is asked before 5, because the start granted to 5 would make the spacing refuse an ask at
    // the same moment.
    EXPECT_FALSE(offers.start(sourceNumber(6), false, now));
    EXPECT_TRUE(offers.start(sourceNumber(5), false, now));
    EXPECT_EQ(offers.sourcesCounted(), UpdateOffers::sourcesKept);
}

} // namespace
} // namespace kestrova
