/*
 * Checks the queue that tests use in place of a real one: work waits until runDue, advance or sync
 * runs it, on the caller's thread and in virtual time. The fixture joins a clock that starts at
 * 100 with a queue on that clock, and logs what ran and at what time. The tests cover order,
 * cancelling, repeating work and ticks that come late.
 */
#include "tests/fakes/ManualQueue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

struct Ran {
    std::string what;
    double at;
    // Times are compared exactly. That works because the due times used here, such as 101 or
    // 105.5, have exact binary values.
    bool operator==(const Ran&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ran& ran) {
    return out << ran.what << "@" << ran.at;
}

class ManualQueueTest : public testing::Test {
protected:
    // Must stay above the queue, which is constructed with it; members are initialised in the
    // order of declaration.
    VirtualClock clock{100};
    ManualQueue queue{clock};
    std::vector<Ran> ran;

    Queue::Work record(std::string what) {
        // The time is read when the work runs, not when it is queued.
        return [this, what] { ran.push_back({what, clock.now()}); };
    }
};

TEST_F(ManualQueueTest, NothingRunsUntilTheTestSaysSo) {
    queue.async(record("a"));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(queue.pendingCount(), 1U);
    EXPECT_EQ(queue.runDue(), 1U);
    EXPECT_EQ(ran, (std::vector<Ran>{{"a", 100}}));
}

TEST_F(ManualQueueTest, RunsByDueTimeThenByQueueingOrderWithTheClockAtEachDueTime) {
    queue.asyncAfter(3, record("three"));
    queue.asyncAfter(1, record("one-first"));
    queue.async(record("now"));
    queue.asyncAfter(2, record("two"));
    queue.asyncAfter(1, record("one-second"));
    queue.asyncAfter(-5, record("negative counts as now"));
    EXPECT_EQ(queue.nextDueTime(), 100.0);
    // Five of the six items are due by 102.5; "three" is due at 103 and waits for the next
    // advance.
    EXPECT_EQ(queue.advance(2.5), 5U);
    EXPECT_EQ(clock.now(), 102.5);
    EXPECT_EQ(queue.advance(10), 1U);
    EXPECT_EQ(clock.now(), 112.5);
    EXPECT_EQ(ran, (std::vector<Ran>{{"now", 100},
                                     {"negative counts as now", 100},
                                     {"one-first", 101},
                                     {"one-second", 101},
                                     {"two", 102},
                                     {"three", 103}}));
}

TEST_F(ManualQueueTest, WorkQueuedByWorkRunsInTheSamePassWhenDue) {
    queue.async([this] {
        queue.async(record("follow-up"));
        queue.asyncAfter(1, record("later"));
    });
    // The outer work and its follow-up count; the item due at 101 stays queued.
    EXPECT_EQ(queue.runDue(), 2U);
    EXPECT_EQ(ran, (std::vector<Ran>{{"follow-up", 100}}));
    queue.advance(1);
    EXPECT_EQ(ran.back(), (Ran{"later", 101}));
}

TEST_F(ManualQueueTest, CancelledWorkNeverRunsAndIsNotPending) {
    Cancellable handle = queue.asyncAfter(1, record("cancelled"));
    // Runs at 100.5, half a second before the work it cancels.
    queue.asyncAfter(0.5, [handle] { handle.cancel(); });
    queue.asyncAfter(2, record("kept"));
    queue.advance(5);
    EXPECT_EQ(ran, (std::vector<Ran>{{"kept", 102}}));
    EXPECT_EQ(queue.pendingCount(), 0U);
}

TEST_F(ManualQueueTest, RepeatingWorkTicksAtEachIntervalUntilCancelled) {
    Cancellable ticks = queue.repeating(1, 1, record("tick"));
    queue.advance(3.5);
    EXPECT_EQ(ran, (std::vector<Ran>{{"tick", 101}, {"tick", 102}, {"tick", 103}}));
    ticks.cancel();
    queue.advance(10);
    EXPECT_EQ(ran.size(), 3U);
}

TEST_F(ManualQueueTest, ALateTickIsNotFollowedByTheTicksItMissed) {
    // The handle is dropped at once and the ticks still come, so dropping a handle does not
    // cancel.
    queue.repeating(1, 1, record("tick"));
    clock.advance(5.5); // the queue falls behind
    EXPECT_EQ(queue.runDue(), 1U);
    // The ticks due from 101 to 105 came as the one at 105.5. The next keeps to the original grid,
    // at 106 rather than 106.5.
    EXPECT_EQ(queue.nextDueTime(), 106.0);
    queue.advance(1);
    EXPECT_EQ(ran, (std::vector<Ran>{{"tick", 105.5}, {"tick", 106}}));
}

TEST_F(ManualQueueTest, SyncRunsWhatIsDueFirst) {
    queue.async(record("queued"));
    queue.asyncAfter(1, record("not due"));
    // The item due at 101 stays behind, because sync does not move the clock.
    queue.sync(record("sync"));
    EXPECT_EQ(ran, (std::vector<Ran>{{"queued", 100}, {"sync", 100}}));
}

TEST_F(ManualQueueTest, AdvancingAnEmptyQueueMovesTheClock) {
    EXPECT_EQ(queue.advance(7), 0U);
    EXPECT_EQ(clock.now(), 107.0);
    EXPECT_FALSE(queue.nextDueTime().has_value());
}

} // namespace
} // namespace kestrova
