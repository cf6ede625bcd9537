#include "viewer/decoding/BufferPool.h"

#include "tests/support/AlignedAllocations.h"

#include <atomic>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(BufferPool, NewBuffersHaveTheRequestedSizeAndAlignment) {
    BufferPool pool;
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
    large->exact = true;
    pool.give(small);
    pool.give(large);
    pool.give(medium);

    const std::size_t before = test::alignedAllocations();
    const auto first = pool.take(150);
    EXPECT_EQ(first, large);
    EXPECT_TRUE(first->exact) << "handed out as it was given back";
    EXPECT_EQ(pool.take(150), medium);
    EXPECT_EQ(pool.take(50), small);
    EXPECT_EQ(test::alignedAllocations(), before);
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
        pool.give(std::move(buffer));
    }
    EXPECT_TRUE(fifth.expired());
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(pool.take(64), nullptr);
    }
}

TEST(BufferPool, EmptyingDropsIdleBuffersAndLateSmallerOnes) {
    BufferPool pool;
    const auto held = pool.take(1000);
    const auto bigger = pool.take(5000);
    auto taken = pool.take(1000);
    const std::weak_ptr<TileBuffer> idle = taken;
    pool.give(std::move(taken));
    ASSERT_FALSE(idle.expired());

    pool.empty(2000);
    EXPECT_TRUE(idle.expired());

    // Back late from the renderer: too small for the stream now.
    pool.give(held);
    pool.give(bigger);
    EXPECT_EQ(held.use_count(), 1) << "the pool did not keep it";
    EXPECT_EQ(pool.take(2000), bigger);
}

TEST(BufferPool, TakingAndGivingFromTwoThreads) {
    BufferPool pool;
    std::mutex lock;
    std::deque<std::shared_ptr<TileBuffer>> inFlight;
    std::atomic<bool> done{false};
    std::thread giver([&] {
        for (;;) {
            std::shared_ptr<TileBuffer> buffer;
            {
                const std::lock_guard guard(lock);
                if (inFlight.empty()) {
                    if (done.load()) {
                        return;
                    }
                    continue;
                }
                buffer = std::move(inFlight.front());
                inFlight.pop_front();
            }
            pool.give(std::move(buffer));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto buffer = pool.take(static_cast<std::size_t>(64 * (1 + i % 3)));
        buffer->pointer()[0] = static_cast<std::uint8_t>(i);
        const std::lock_guard guard(lock);
        inFlight.push_back(std::move(buffer));
    }
    done.store(true);
    giver.join();
}

} // namespace
} // namespace kestrova
