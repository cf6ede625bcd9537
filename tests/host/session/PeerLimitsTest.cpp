#include "host/session/LineThrottle.h"
#include "host/session/SendBacklog.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(SendBacklog, EachSendGetsItsPatienceFromTheMomentItIsTheOldestWaiting) {
    struct Case {
        std::string name;
        // Sends handed at 0 s (patience 5 s each, the second 30 s when `longSecond`), how many the network
        // took and when, and the moment asked about.
        bool longSecond;
        int taken;
        double takenAt;
        double askedAt;
        bool stalled;
    };
    const std::vector<Case> cases = {
        {"nothing taken within its patience", false, 0, 0, 5.5, true},
        {"nothing taken, still within it", false, 0, 0, 4.5, false},
        {"the next send waits from when the first was taken", false, 1, 4, 8.5, false},
        {"and stalls once its own patience has passed", false, 1, 4, 9.5, true},
        {"a long transfer waits longer", true, 1, 4, 30, false},
        {"everything taken", false, 2, 1, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendBacklog backlog;
        backlog.handed(100, 5, 0);
        backlog.handed(1000, c.longSecond ? 30 : 5, 0);
        EXPECT_EQ(backlog.bytes(), 1100U);
        for (int i = 0; i < c.taken; ++i) {
            backlog.taken(c.takenAt);
        }
        EXPECT_EQ(backlog.isStalled(c.askedAt), c.stalled);
        EXPECT_EQ(backlog.bytes(), c.taken == 0 ? 1100U : c.taken == 1 ? 1000U : 0U);
    }
}

TEST(LineThrottle, OneLineAKeyAnIntervalWithTheCountOfTheRestAndNoRoomForMadeUpKeys) {
    LineThrottle throttle(2.0, 2);
    EXPECT_EQ(throttle.allow("a", 0), std::optional<long long>(0));
    EXPECT_EQ(throttle.allow("a", 1), std::nullopt);
    EXPECT_EQ(throttle.allow("a", 1.5), std::nullopt);
    EXPECT_EQ(throttle.allow("b", 1.5), std::optional<long long>(0)) << "another key has its own interval";
    EXPECT_EQ(throttle.allow("a", 2), std::optional<long long>(2));
    EXPECT_EQ(LineThrottle::withLeftOut("Old runs", 2), "Old runs (2 more like it left out)");
    EXPECT_EQ(LineThrottle::withLeftOut("Old runs", 0), "Old runs");
    // The table is full of keys within their interval: a new key waits too.
    EXPECT_EQ(throttle.allow("c", 2.5), std::nullopt);
    // Once their interval has passed, old keys make room.
    EXPECT_EQ(throttle.allow("c", 4), std::optional<long long>(0));
}

} // namespace
} // namespace kestrova
