/*
 * Pins down how decoded-tile buffers are recycled: take() hands out an idle buffer that is large
 * enough or makes a new one, and give() keeps a returned buffer only while the limits on count,
 * bytes and minimum size allow it. The pool's decisions are seen from outside. A weak pointer that
 * expires after give() means the buffer was dropped, and an unchanged count of aligned allocations
 * means that take() reused one. Both need the test to let go of, or hold on to, its own references
 * with care.
 */
#include "viewer/decoding/BufferPool.h"

#include "tests/support/AlignedAllocations.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(BufferPool, NewBuffersHaveTheRequestedSizeAndAlignment) {
    BufferPool pool;
    // The capacities include 1 and 100, which are no multiples of 64: the start is aligned, but
    // the capacity is not rounded up. Nothing is given back, so each take makes a new buffer.
    for (const std::size_t capacity :
         {std::size_t{1}, std::size_t{4096}, std::size_t{16384 * 5}, std::size_t{100}}) {
        const auto buffer = pool.take(capacity);
        EXPECT_EQ(buffer->capacity(), capacity);
        EXPECT_FALSE(buffer->exact);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->pointer()) % 64, 0U);
    }
}

TEST(BufferPool, TakesTheOldestBufferThatFits) {
    BufferPool pool;
    const auto small = pool.take(100);
    const auto large = pool.take(300);
    const auto medium = pool.take(200);
    // Marks this buffer, so that the check below can tell whether the pool resets the flag. It
    // does not: whoever takes a buffer must set the flag for its own use.
    large->exact = true;
    pool.give(small);
    pool.give(large);
    pool.give(medium);

    const std::size_t before = test::alignedAllocations();
    // The idle order is 100, 300, 200. For 150 the first is too small and the 300 is taken because
    // it came back earlier, although the 200 would fit more tightly.
    const auto first = pool.take(150);
    EXPECT_EQ(first, large);
    EXPECT_TRUE(first->exact) << "handed out as it was given back";
    EXPECT_EQ(pool.take(150), medium);
    EXPECT_EQ(pool.take(50), small);
    EXPECT_EQ(test::alignedAllocations(), before);
    // The test still holds all three buffers, so a new one cannot get the address of an old one
    // and the comparison is sound.
    EXPECT_NE(pool.take(50), small) << "the pool is empty now";
}

TEST(BufferPool, KeepsAtMostFourIdleBuffers) {
    BufferPool pool;
    std::vector<std::shared_ptr<TileBuffer>> buffers;
    for (int i = 0; i < 5; ++i) {
        buffers.push_back(pool.take(64));
    }
    const std::weak_ptr<TileBuffer> fifth = buffers[4];
    for (auto& buffer : buffers) {
        // Moving gives up the test's own reference. After that only the pool can keep the buffer
        // alive, which is what the weak pointer then shows.
        pool.give(std::move(buffer));
    }
    EXPECT_TRUE(fifth.expired());
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(pool.take(64), nullptr);
    }
}

// One row of the table below: kept[i] tells the fate of given[i], so both lists need the same
// length.
struct ByteBoundCase {
    const char* name;
    std::vector<std::size_t> given; // capacities, given back in this order
    std::vector<bool> kept;
};

// The bound counts the idle bytes a buffer would make: one that would pass it is dropped, whatever its
// size, and a smaller one after it may still fit.
TEST(BufferPool, KeepsNoMoreIdleBytesThanItsBound) {
    constexpr std::size_t bound = 1000;
    // In the fourth row 600 is kept, 500 would make 1100 and is dropped, and 400 brings the total
    // to exactly 1000, which is still allowed. In the last row the bytes reach only 500, so the
    // fifth buffer falls to the limit of four.
    const ByteBoundCase cases[] = {
        {"buffers that together reach the bound are kept", {400, 600}, {true, true}},
        {"a buffer that would pass the bound is dropped", {400, 700}, {true, false}},
        {"a buffer larger than the bound alone is dropped", {1001}, {false}},
        {"a smaller one fits after a dropped one", {600, 500, 400}, {true, false, true}},
        {"the count still holds below the bound", {100, 100, 100, 100, 100}, {true, true, true, true, false}},
    };
    for (const ByteBoundCase& row : cases) {
        SCOPED_TRACE(row.name);
        BufferPool pool(bound);
        std::vector<std::weak_ptr<TileBuffer>> watched;
        for (const std::size_t capacity : row.given) {
            // Made directly rather than taken, so the pool starts empty and sees nothing but these
            // returns.
            auto buffer = std::make_shared<TileBuffer>(capacity);
            watched.push_back(buffer);
            pool.give(std::move(buffer));
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            EXPECT_EQ(!watched[i].expired(), row.kept[i]) << "buffer " << i;
        }
    }
}

TEST(BufferPool, TakingAndEmptyingMakeRoomUnderTheBound) {
    BufferPool pool(1000);
    pool.give(std::make_shared<TileBuffer>(600));
    pool.give(std::make_shared<TileBuffer>(400));
    // The pool is full at 1000 bytes. The 600 is the oldest that fits, and 400 idle bytes remain,
    // since a buffer in use does not count.
    const auto taken = pool.take(500);
    EXPECT_EQ(taken->capacity(), 600U);
    auto next = std::make_shared<TileBuffer>(550);
    const std::weak_ptr<TileBuffer> watched = next;
    // 400 + 550 = 950 fits. Had the 600 still been counted, the sum would be 1550 and the buffer
    // dropped.
    pool.give(std::move(next));
    EXPECT_FALSE(watched.expired()) << "taking freed 600 bytes of the bound";

    // Drops the idle 400 and 550, and a minimum of 0 shuts out no later buffer. The 1000 given
    // next fits only if the byte count is back to exactly zero.
    pool.empty(0);
    auto whole = std::make_shared<TileBuffer>(1000);
    const std::weak_ptr<TileBuffer> wholeWatched = whole;
    pool.give(std::move(whole));
    EXPECT_FALSE(wholeWatched.expired()) << "emptying freed the whole bound";
}

// A host that waits for acknowledgements has two frames out: at the largest stream both buffers come back
// and are reused, and a third is not kept.
TEST(BufferPool, KeepsTheFramesAHostHasOutAtTheLargestStream) {
    BufferPool pool;
    std::vector<std::shared_ptr<TileBuffer>> out;
    for (int i = 0; i < 3; ++i) {
        out.push_back(pool.take(BufferPool::largestFrameBytes));
    }
    const std::weak_ptr<TileBuffer> third = out[2];
    // Plain addresses are enough for these two, because the pool keeps both alive until they are
    // compared; the third is freed and needs a weak pointer.
    const TileBuffer* first = out[0].get();
    const TileBuffer* second = out[1].get();
    for (auto& buffer : out) {
        pool.give(std::move(buffer));
    }
    // Three buffers are below the limit of four, so it is the default byte bound that drops this
    // one.
    EXPECT_TRUE(third.expired());
    const std::size_t before = test::alignedAllocations();
    EXPECT_EQ(pool.take(BufferPool::largestFrameBytes).get(), first);
    EXPECT_EQ(pool.take(BufferPool::largestFrameBytes).get(), second);
    EXPECT_EQ(test::alignedAllocations(), before);
}

TEST(BufferPool, EmptyingDropsIdleBuffersAndLateSmallerOnes) {
    BufferPool pool;
    const auto held = pool.take(1000);
    const auto bigger = pool.take(5000);
    auto taken = pool.take(1000);
    const std::weak_ptr<TileBuffer> idle = taken;
    pool.give(std::move(taken));
    ASSERT_FALSE(idle.expired());

    // Does two things: it drops idle buffers under 2000 bytes now, and it sets the minimum that
    // later returns are measured against.
    pool.empty(2000);
    EXPECT_TRUE(idle.expired());

    // Back late from the renderer: too small for the stream now.
    pool.give(held);
    pool.give(bigger);
    // The test's own reference is the only one left. A count of 2 would mean that the pool had
    // kept the buffer.
    EXPECT_EQ(held.use_count(), 1) << "the pool did not keep it";
    EXPECT_EQ(pool.take(2000), bigger);
}

TEST(BufferPool, TakingAndGivingFromTwoThreads) {
    // Each buffer carries the number of the take that handed it out; the giver checks that number before
    // giving the buffer back. A buffer handed out twice at once would be held elsewhere when taken, or
    // overwritten by its second holder while in flight.
    struct InFlight {
        std::shared_ptr<TileBuffer> buffer;
        std::uint32_t mark;
    };
    constexpr int takes = 2000;
    BufferPool pool;
    std::mutex lock;
    std::deque<InFlight> inFlight;
    std::atomic<bool> done{false};
    std::atomic<int> given{0};
    std::atomic<int> overwritten{0};
    // Copies the bytes out instead of casting the pointer. The smallest buffer asked for has 64
    // bytes, so the mark always fits.
    const auto markOf = [](const TileBuffer& buffer) {
        std::uint32_t mark = 0;
        std::memcpy(&mark, buffer.pointer(), sizeof mark);
        return mark;
    };
    std::thread giver([&] {
        for (;;) {
            InFlight item;
            {
                const std::lock_guard guard(lock);
                if (inFlight.empty()) {
                    // Leaving needs an empty queue and the done flag, both seen under the lock.
                    // The flag is set after the last push and no push can come between the two
                    // checks, so no buffer is left behind.
                    if (done.load()) {
                        return;
                    }
                    continue;
                }
                item = std::move(inFlight.front());
                inFlight.pop_front();
            }
            if (markOf(*item.buffer) != item.mark) {
                ++overwritten;
            }
            // Called outside the queue's lock, so that it can run at the same moment as the other
            // thread's take(). The mark had to be read before: from here on the next holder may
            // write over it.
            pool.give(std::move(item.buffer));
            ++given;
        }
    });
    // Plain integers will do for these two, since only this thread touches them; the giver's
    // counters are atomic.
    int shared = 0;
    int small = 0;
    for (int i = 0; i < takes; ++i) {
        // The sizes go 64, 128, 192 and round again, so idle buffers of mixed sizes are waiting
        // and some are too small for the next take.
        const std::size_t size = static_cast<std::size_t>(64 * (1 + i % 3));
        auto buffer = pool.take(size);
        if (buffer.use_count() != 1) {
            ++shared;
        }
        if (buffer->capacity() < size) {
            ++small;
        }
        const auto mark = static_cast<std::uint32_t>(i);
        std::memcpy(buffer->pointer(), &mark, sizeof mark);
        // Held only to the end of the iteration. The mark is written before the lock is taken, so
        // the giver sees it once it has the lock.
        const std::lock_guard guard(lock);
        inFlight.push_back({std::move(buffer), mark});
    }
    done.store(true);
    giver.join();
    EXPECT_EQ(shared, 0) << "a buffer was handed out while someone else held it";
    EXPECT_EQ(small, 0) << "a buffer smaller than asked for was handed out";
    EXPECT_EQ(overwritten.load(), 0) << "a buffer changed while its holder had it";
    EXPECT_EQ(given.load(), takes);
    // Everything came back, and the idle buffers are each handed out once.
    std::vector<std::shared_ptr<TileBuffer>> held;
    std::set<TileBuffer*> distinct;
    // One more than the pool can hold, so at least one is new. All are held at once, which keeps
    // addresses from repeating: a duplicate in the set could only be a buffer handed out twice.
    for (std::size_t i = 0; i < BufferPool::maxIdle + 1; ++i) {
        held.push_back(pool.take(64));
        distinct.insert(held.back().get());
    }
    EXPECT_EQ(distinct.size(), held.size());
}

} // namespace
} // namespace kestrova
