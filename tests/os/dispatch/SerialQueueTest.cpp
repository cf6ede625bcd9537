/*
 * Checks the real queue, which runs its work one item at a time on a thread of its own, with work
 * queued from the test's thread, from several producers and from the queue itself. Most tests
 * gather results in plain variables that the queue's thread alone writes, then call drain, whose
 * sync both waits and makes those writes visible to the test. Timers, cancelling, exceptions and
 * destruction are tested with real time, so the waits are chosen to hold on a slow machine.
 */
#include "os/dispatch/SerialQueue.h"

#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/ThreadName.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Waits until every item queued before it has run.
void drain(SerialQueue& queue) {
    // Delayed work that is not yet due is not waited for.
    queue.sync([] {});
}

TEST(SerialQueue, RunsWorkInQueueingOrderOnItsNamedThread) {
    SerialQueue queue("vessa.host.core");
    EXPECT_FALSE(queue.isCurrent());
    std::vector<int> order;
    // Counted on the queue's thread and judged once at the end, so a fault gives one failure and
    // not ten thousand.
    std::atomic<int> wrongThread{0};
    for (int i = 0; i < 10000; ++i) {
        queue.async([&, i] {
            // The name has 15 characters, the longest that Linux keeps for a thread, so it comes
            // back whole.
            if (!queue.isCurrent() || ThreadName::current() != "vessa.host.core") {
                ++wrongThread;
            }
            order.push_back(i);
        });
    }
    drain(queue);
    ASSERT_EQ(order.size(), 10000U);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(wrongThread.load(), 0);
}

TEST(SerialQueue, LongNamesAreCutToWhatLinuxKeeps) {
    SerialQueue queue("vessa.viewer.net");
    std::string name;
    queue.sync([&] { name = ThreadName::current(); });
    // The name given has 16 characters and loses its last one.
    EXPECT_EQ(name, "vessa.viewer.ne");
}

TEST(SerialQueue, EachProducersWorkStaysInOrder) {
    SerialQueue queue("test.queue");
    constexpr int producers = 4;
    constexpr int perProducer = 5000;
    // Sized before the threads start and not resized after that. The inner lists need no lock,
    // because the work that fills them runs on the one queue thread.
    std::vector<std::vector<int>> seen(producers);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                queue.async([&, p, i] { seen[static_cast<std::size_t>(p)].push_back(i); });
            }
        });
    }
    for (std::thread& thread : threads) {
        // The producers must have finished queueing before drain, or its sync could get in ahead
        // of some of their work.
        thread.join();
    }
    drain(queue);
    for (const std::vector<int>& items : seen) {
        ASSERT_EQ(items.size(), static_cast<std::size_t>(perProducer));
        for (int i = 0; i < perProducer; ++i) {
            ASSERT_EQ(items[static_cast<std::size_t>(i)], i);
        }
    }
}

TEST(SerialQueue, DelayedWorkRunsByDueTimeAndNotBefore) {
    SerialQueue queue("test.queue");
    MonotonicClock clock;
    std::vector<int> order;
    std::vector<double> late;
    // Read before anything is queued, so an item's due time is never earlier than start plus its
    // delay.
    const double start = clock.now();
    std::atomic<int> done{0};
    for (int tenths : {3, 1, 2}) {
        queue.asyncAfter(tenths / 10.0, [&, tenths] {
            order.push_back(tenths);
            late.push_back(clock.now() - start - tenths / 10.0);
            // Comes last in the work, after both lists have been written.
            ++done;
        });
    }
    while (done.load() < 3) {
        std::this_thread::yield();
    }
    // The counter can reach 3 while the last item is still returning; this waits for it to end.
    drain(queue);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    for (double l : late) {
        EXPECT_GE(l, 0.0); // never early
    }
}

TEST(SerialQueue, CancelOnTheQueueStopsWorkWhoseTimerHasAlreadyExpired) {
    SerialQueue queue("test.queue");
    std::atomic<bool> ran{false};
    Cancellable handle;
    // Set up on the queue, so nothing else runs between arming the timer and queueing the work
    // that holds the queue up.
    queue.sync([&] {
        handle = queue.asyncAfter(0, [&] { ran = true; });
        // Queued behind the arming of the timer: it keeps the queue busy past the due time, so the
        // expired timer's handler is already queued behind it when the cancel comes.
        queue.async([&] {
            MonotonicClock clock;
            const double until = clock.now() + 0.05;
            while (clock.now() < until) {
            }
            handle.cancel();
        });
    });
    drain(queue);
    // The second pass gives anything queued behind the first one its turn, so work that was
    // wrongly kept would show itself.
    drain(queue);
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_FALSE(ran.load());
}

// Cancels from the test's thread while the queue is held up, so that every cancel comes before the work
// could begin, while most timers have already expired.
TEST(SerialQueue, WorkCancelledFromAnotherThreadDoesNotRun) {
    SerialQueue queue("test.queue");
    constexpr int count = 2000;
    std::vector<Cancellable> handles;
    std::vector<int> ran;
    std::mutex lock;
    std::condition_variable changed;
    bool blocked = false;
    bool release = false;
    queue.sync([&] {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> microseconds(0, 20000);
        for (int i = 0; i < count; ++i) {
            // The delays are spread over 0 to 20 ms by a fixed seed. The index is captured by
            // value, since the loop has moved on when the work runs.
            handles.push_back(queue.asyncAfter(microseconds(random) / 1e6, [&ran, i] { ran.push_back(i); }));
        }
        // Queued behind the arming of those timers and ahead of anything they complete.
        queue.async([&] {
            std::unique_lock guard(lock);
            blocked = true;
            changed.notify_all();
            // Waiting gives up the mutex but not the queue's thread, so no timer work can run
            // until release is set.
            changed.wait(guard, [&] { return release; });
        });
    });
    {
        std::unique_lock guard(lock);
        // The wait has a limit, so a queue that never gets here fails the test rather than hanging
        // it.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return blocked; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // most timers expire meanwhile
    // Even items are cancelled, odd ones kept.
    for (int i = 0; i < count; i += 2) {
        handles[static_cast<std::size_t>(i)].cancel();
    }
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    // Due after every item, so it runs after all of them.
    std::atomic<bool> last{false};
    // 50 ms from now is past the longest delay of 20 ms, which was counted from an earlier moment.
    queue.asyncAfter(0.05, [&] { last = true; });
    while (!last.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    drain(queue);
    // Items ran by their random due times, so they are sorted before the check.
    std::sort(ran.begin(), ran.end());
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(count / 2));
    for (int k = 0; k < count / 2; ++k) {
        // What is left must be exactly the odd numbers: 1 for k = 0, up to 1999 for k = 999.
        ASSERT_EQ(ran[static_cast<std::size_t>(k)], 2 * k + 1);
    }
}

TEST(SerialQueue, CancellingReleasesTheWorkWithoutWaitingForItsTime) {
    SerialQueue queue("test.queue");
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    Cancellable once = queue.asyncAfter(3600, [held] {});
    Cancellable ticks = queue.repeating(3600, 3600, [held] {});
    // From here on the two pieces of queued work are the sole owners, so the weak pointer tells
    // whether the queue still keeps them.
    held.reset();
    drain(queue);
    EXPECT_FALSE(watch.expired());
    once.cancel();
    ticks.cancel();
    drain(queue); // the wake-up
    drain(queue); // the timers' aborted waits
    EXPECT_TRUE(watch.expired());
}

TEST(SerialQueue, RepeatingWorkRunsUntilItCancelsItself) {
    SerialQueue queue("test.queue");
    std::atomic<int> ticks{0};
    std::atomic<bool> stopped{false};
    Cancellable handle;
    queue.sync([&] {
        // The handle is assigned on the queue's own thread, so the first tick cannot run before it
        // is set.
        handle = queue.repeating(0.001, 0.001, [&] {
            if (++ticks == 5) {
                handle.cancel();
                stopped = true;
            }
        });
    });
    while (!stopped.load()) {
        std::this_thread::yield();
    }
    // Long enough for about 20 more ticks at 1 ms, if cancelling from inside the tick had not
    // worked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    drain(queue);
    EXPECT_EQ(ticks.load(), 5);
}

TEST(SerialQueue, SyncWaitsForEarlierWorkAndPassesExceptionsBack) {
    SerialQueue queue("test.queue");
    std::vector<int> order;
    queue.async([&] { order.push_back(1); });
    queue.sync([&] { order.push_back(2); });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // The exception is raised again in the caller. The sync after it shows that the queue's thread
    // lived on.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("no"); }), std::runtime_error);
    bool after = false;
    queue.sync([&] { after = true; });
    EXPECT_TRUE(after);
}

// Work queued from the queue itself is queued at that moment: work another thread queues after it (here,
// right after a sync returns) runs later, never before.
TEST(SerialQueue, WorkQueuedFromTheQueueKeepsItsPlaceBeforeLaterWork) {
    SerialQueue queue("test.queue");
    // A wrong order would depend on timing and might show up rarely, hence the many rounds.
    for (int round = 0; round < 2000; ++round) {
        std::vector<int> order;
        queue.sync([&] { queue.async([&] { order.push_back(1); }); });
        // This also waits for the item queued just before, which refers to a list that is gone
        // when the round ends.
        queue.sync([&] { order.push_back(2); });
        ASSERT_EQ(order, (std::vector<int>{1, 2})) << "round " << round;
    }
}

TEST(SerialQueue, DestroyingTheQueueDropsWorkNotYetRun) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    std::atomic<bool> ran{false};
    {
        SerialQueue queue("test.queue");
        queue.asyncAfter(3600, [held, &ran] { ran = true; });
        queue.repeating(3600, 1, [held, &ran] { ran = true; });
        // This item may or may not get to run before the queue goes; its copy must be released
        // either way.
        queue.async([held] {});
        held.reset();
    }
    // Checked after the destructor: no copy may survive in a timer, and the destructor must not
    // wait out the hour.
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ran.load());
}

TEST(Cancellable, AnEmptyHandleCancelsNothing) {
    Cancellable none;
    EXPECT_TRUE(none.isEmpty());
    none.cancel();
    EXPECT_FALSE(none.isCancelled());

    int hooks = 0;
    Cancellable live = Cancellable::make([&] { ++hooks; });
    Cancellable copy = live;
    EXPECT_FALSE(copy.isEmpty());
    live.cancel();
    // Copies share one state, so cancelling a second time through another copy does not call the
    // hook again.
    copy.cancel();
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_EQ(hooks, 1);
}

} // namespace
} // namespace kestrova
