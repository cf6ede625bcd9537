/*
 * Checks how a FramePool lends out its frames: acquire picks a free one, handOut turns it into a
 * shared picture, and the frame stays held until the last copy of that picture is gone. Also
 * covered are the stale region kept per frame and pictures that live longer than the pool pointer.
 */
#include "os/capture/FramePool.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(FramePool, AHeldFrameIsNeverChosenForFilling) {
    auto pool = FramePool::make(16, 8, 3);
    FramePool::Frame* first = pool->acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->picture.width, 16);
    // 16 pixels of 4 bytes each, without padding.
    EXPECT_EQ(first->picture.bytesPerRow, 64u);
    EXPECT_EQ(pool->acquire(), first) << "not handed out yet: still free";

    auto heldFirst = pool->handOut(first);
    FramePool::Frame* second = pool->acquire();
    ASSERT_NE(second, first);
    auto heldSecond = pool->handOut(second);
    FramePool::Frame* third = pool->acquire();
    auto heldThird = pool->handOut(third);
    EXPECT_EQ(pool->acquire(), nullptr) << "all three held, none more may be made";
    EXPECT_EQ(pool->frameCount(), 3);

    heldSecond.reset();
    EXPECT_EQ(pool->acquire(), second);
    // A copy keeps it held.
    auto copy = heldFirst;
    heldFirst.reset();
    // Now first is held through the copy alone, second through heldAgain and third through
    // heldThird, so dropping the copy must free exactly first.
    auto heldAgain = pool->handOut(second);
    EXPECT_EQ(pool->acquire(), nullptr);
    copy.reset();
    EXPECT_EQ(pool->acquire(), first);
}

TEST(FramePool, EveryFrameRemembersWhatChangedSinceItWasFilled) {
    auto pool = FramePool::make(100, 100, 2);
    FramePool::Frame* a = pool->acquire();
    auto heldA = pool->handOut(a);
    FramePool::Frame* b = pool->acquire();
    ASSERT_NE(b, nullptr);
    // Starts both frames from an empty region, so what is found below comes from markStale alone.
    a->stale.clear();
    b->stale.clear();

    PixmanRegion change(10, 10, 5, 5);
    pool->markStale(change);
    EXPECT_FALSE(a->stale.empty()) << "held frames too: they are out of date once given back";
    ASSERT_EQ(b->stale.boxes().size(), 1u);
    EXPECT_EQ(b->stale.boxes()[0].x1, 10);
    EXPECT_EQ(b->stale.boxes()[0].x2, 15);
}

TEST(FramePool, PicturesOutliveThePool) {
    std::shared_ptr<const PixelBuffer> picture;
    {
        auto pool = FramePool::make(4, 4, 1);
        FramePool::Frame* frame = pool->acquire();
        frame->picture.data[0] = 42;
        // From the end of this block on, the picture is the only thing left to keep the pixels
        // alive.
        picture = pool->handOut(frame);
    }
    EXPECT_EQ(picture->data[0], 42);
}

} // namespace
} // namespace kestrova
