/*
 * Exercises ThreadPool::run from its callers' side: the pool hands the indices from 0 up to a
 * count to a body and returns once the work is over. The parameterized tests run with one thread
 * and with eight, since a pool of one has no helper and works on the caller alone. The other tests
 * fix the thread count to show who does the work and that runs started from several threads at
 * once stay apart. Results are read without further waiting after run() returns, so they also rely
 * on it not returning early.
 */
#include "os/dispatch/ThreadPool.h"

#include "os/dispatch/ThreadName.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// The parameter is the total number of threads, the caller included.
class ThreadPoolSizes : public testing::TestWithParam<int> {};

TEST_P(ThreadPoolSizes, CallsEveryIndexExactlyOnce) {
    ThreadPool pool(GetParam());
    EXPECT_EQ(pool.threadCount(), GetParam());
    // The counts cover an empty run, runs with fewer indices than the eight threads, and runs with
    // far more. For 0 the check is just that run() comes back.
    for (std::size_t count : {0U, 1U, 2U, 7U, 1000U, 65536U}) {
        std::vector<std::atomic<int>> calls(count);
        pool.run(count, [&](std::size_t index) { calls[index].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(calls[i].load(), 1) << "index " << i << " of " << count;
        }
    }
}

TEST_P(ThreadPoolSizes, RethrowsTheBodysExceptionAndStaysUsable) {
    ThreadPool pool(GetParam());
    std::atomic<int> calls{0};
    try {
        pool.run(10000, [&](std::size_t index) {
            calls.fetch_add(1);
            if (index == 17) {
                throw std::runtime_error("tile 17 failed");
            }
        });
        FAIL() << "run() returned normally";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "tile 17 failed");
    }
    // How many bodies ran before the exception stopped the run depends on timing. Index 17 surely
    // ran, which gives the lower bound; no index may run twice, which gives the upper one.
    EXPECT_GE(calls.load(), 1);
    EXPECT_LE(calls.load(), 10000);

    // The same pool is used again, so a leftover exception or unfinished index from the failed run
    // would show here. 0 + 1 + ... + 99 = 4950.
    std::atomic<std::size_t> sum{0};
    pool.run(100, [&](std::size_t index) { sum.fetch_add(index); });
    EXPECT_EQ(sum.load(), 4950U);
}

INSTANTIATE_TEST_SUITE_P(OneAndEight, ThreadPoolSizes, testing::Values(1, 8));

TEST(ThreadPool, OneThreadRunsOnTheCaller) {
    ThreadPool pool(1);
    const auto caller = std::this_thread::get_id();
    std::set<std::thread::id> seen;
    // The set has no lock, which is fine only because a pool of one runs each body on the calling
    // thread.
    pool.run(50, [&](std::size_t) { seen.insert(std::this_thread::get_id()); });
    EXPECT_EQ(seen, std::set<std::thread::id>{caller});
}

// With two threads in all, two bodies can only be inside at once if the caller works too. The wait is a
// guard against hanging, not a measurement.
TEST(ThreadPool, CallerWorksBesideThePoolThread) {
    ThreadPool pool(2, "test.pool");
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;
    bool met = false;
    std::set<std::string> names;
    pool.run(2, [&](std::size_t) {
        std::unique_lock guard(lock);
        names.insert(ThreadName::current());
        ++inside;
        changed.notify_all();
        // Waiting releases the lock, which lets the second body in. It raises inside to 2 and
        // wakes the first, and its own wait ends at once. As inside is never lowered, the first
        // still finds 2 when it wakes.
        if (changed.wait_for(guard, std::chrono::seconds(30), [&] { return inside == 2; })) {
            met = true;
        }
    });
    EXPECT_TRUE(met);
    EXPECT_TRUE(names.count("test.pool")) << "a pool thread took part";
}

TEST(ThreadPool, ConcurrentRunsKeepTheirOwnIndices) {
    ThreadPool pool(8);
    constexpr int callers = 4;
    std::vector<std::vector<int>> calls(callers);
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        // Different sizes: an index from another run would land outside this run's vector.
        calls[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(2000 + 501 * c), 0);
    }
    for (int c = 0; c < callers; ++c) {
        // c is copied because the loop goes on changing it; the rest is captured by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, c] {
            std::vector<int>& mine = calls[static_cast<std::size_t>(c)];
            for (int round = 0; round < 20; ++round) {
                pool.run(mine.size(), [&](std::size_t index) {
                    ASSERT_LT(index, mine.size());
                    ++mine[index]; // each index is touched by one thread per round
                });
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::vector<int>& mine : calls) {
        // Twenty rounds add one each. The counters are plain ints, so run() must also make one
        // round's writes visible to the next.
        for (int n : mine) {
            ASSERT_EQ(n, 20);
        }
    }
}

} // namespace
} // namespace kestrova
