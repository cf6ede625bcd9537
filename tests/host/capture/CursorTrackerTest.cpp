/*
 * Drives a CursorTracker tick by tick and checks which messages and move callbacks come out. A
 * test puts the display bounds and pointer into the fake source and the stream rectangle into the
 * target, then calls tick() itself or lets start() run on virtual time. The fixture's send
 * callback decodes each message into a shared record, which the checks read. The tracker remembers
 * its last position, visibility and image between ticks, so the order of the ticks decides what is
 * due.
 */
#include "host/capture/CursorTracker.h"

#include "core/messages/CursorImage.h"
#include "core/messages/CursorState.h"
#include "core/messages/MessageHeader.h"
#include "tests/fakes/FakePointerSource.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"

#include <span>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

constexpr std::uint32_t display = 3;
constexpr std::size_t headerSize = 8;

struct Sent {
    std::vector<CursorState> states;
    std::vector<CursorImage> images;
    std::vector<std::optional<Point>> moves;
};

// Members are built in declaration order: the queue needs the clock, and the tracker is made in
// the constructor body once source and queue exist. Both callbacks capture the fixture and not the
// tracker, so they do not keep the tracker alive.
class CursorTrackerTest : public ::testing::Test {
protected:
    CursorTrackerTest() : queue(clock) {
        tracker = CursorTracker::make(source, queue);
        tracker->send = [this](const std::vector<std::uint8_t>& message) {
            const std::span<const std::uint8_t> payload(message.data() + headerSize,
                                                        message.size() - headerSize);
            // The length alone tells the two kinds apart: a payload of exactly nine bytes is
            // decoded as a state, any other as an image. If the encoded state changes its size,
            // this number must follow, or states end up in the image decoder.
            if (message.size() == headerSize + 9) {
                sent.states.push_back(CursorState::decode(payload));
            } else {
                sent.images.push_back(CursorImage::decode(payload));
            }
        };
        tracker->onMove = [this](std::optional<Point> position) { sent.moves.push_back(position); };
    }

    // A virtual display of 5120 × 2880 pixels shown at 2560 × 1440 points, placed at (1440, 0).
    void followVirtualDisplay() {
        source->displays[display] = {1440, 0, 2560, 1440};
        tracker->target = CursorTracker::Target{display, {0, 0, 5120, 2880}};
    }

    VirtualClock clock;
    ManualQueue queue;
    std::shared_ptr<test::FakePointerSource> source = std::make_shared<test::FakePointerSource>();
    std::shared_ptr<CursorTracker> tracker;
    Sent sent;
};

// Bounds are in points, the frame is in stream pixels. The expected position is the frame's origin
// plus (pointer − bounds origin) × scale, with scale = frame width / bounds width: in the first
// case x = 0 + (1500 − 1440) × 2 = 120.
struct MappingCase {
    const char* what;
    Rect bounds;
    Rect frame;
    Point pointer;
    Point expected;
    bool visible;
};

TEST_F(CursorTrackerTest, MapsThePointerIntoStreamPixels) {
    const std::vector<MappingCase> cases{
        // 5120 × 2880 pixels at 2560 × 1440 points at (1440, 0): scale 2.
        {"virtual display", {1440, 0, 2560, 1440}, {0, 0, 5120, 2880}, {1500, 100}, {120, 200}, true},
        // 1440 × 900 points mirrored into (256, 0, 4608, 2880): scale 3.2.
        {"mirror origin", {0, 0, 1440, 900}, {256, 0, 4608, 2880}, {0, 0}, {256, 0}, true},
        {"mirror inside",
         {0, 0, 1440, 900},
         {256, 0, 4608, 2880},
         {720.5, 450},
         {256 + 3.2 * 720.5, 1440},
         true},
        // Maximum edges lie outside; the position is still mapped.
        {"right edge", {0, 0, 1440, 900}, {256, 0, 4608, 2880}, {1440, 10}, {256 + 4608, 32}, false},
        {"bottom edge", {1440, 0, 2560, 1440}, {0, 0, 5120, 2880}, {1500, 1440}, {120, 2880}, false},
        {"left of it", {1440, 0, 2560, 1440}, {0, 0, 5120, 2880}, {1439.5, 0}, {-1, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one tracker, so the record and the remembered position are cleared for
        // each; otherwise the sizes checked below would count earlier cases too.
        sent = {};
        source->displays[display] = c.bounds;
        source->pointer = c.pointer;
        tracker->target = CursorTracker::Target{display, c.frame};
        tracker->lastPosition.reset();
        tracker->lastVisible = !c.visible; // so that a report is due either way
        tracker->tick();
        ASSERT_EQ(sent.states.size(), 1u);
        EXPECT_FLOAT_EQ(sent.states[0].x, static_cast<float>(c.expected.x));
        EXPECT_FLOAT_EQ(sent.states[0].y, static_cast<float>(c.expected.y));
        EXPECT_EQ(sent.states[0].visible, c.visible);
        ASSERT_EQ(sent.moves.size(), 1u);
        // A state carries the mapped position even when the pointer is outside, while the move
        // callback then gets no position. At the right edge the state says (4864, 32) and not
        // visible, and the move is nullopt.
        if (c.visible) {
            ASSERT_TRUE(sent.moves[0]);
            EXPECT_DOUBLE_EQ(sent.moves[0]->x, c.expected.x);
            EXPECT_DOUBLE_EQ(sent.moves[0]->y, c.expected.y);
        } else {
            EXPECT_EQ(sent.moves[0], std::nullopt);
        }
    }
}

// Positions are compared without rounding to whole pixels: (2000.25 − 1440) × 2 = 1120.5 differs
// from 1120, so it is sent.
TEST_F(CursorTrackerTest, AStillPointerIsReportedOnceAndTinyMovesStillCount) {
    followVirtualDisplay();
    source->pointer = Point{2000, 700};
    for (int i = 0; i < 10; ++i) {
        tracker->tick();
    }
    ASSERT_EQ(sent.states.size(), 1u);
    source->pointer = Point{2000.25, 700}; // a quarter point: half a stream pixel
    tracker->tick();
    ASSERT_EQ(sent.states.size(), 2u);
    EXPECT_FLOAT_EQ(sent.states[1].x, 1120.5f);
    EXPECT_EQ(sent.moves.size(), 2u);
}

// Outside the display only the crossing counts. Of the three outside positions just the first is
// sent, at x = −880; 900 and 10 change the position but not the visibility, so they stay silent.
TEST_F(CursorTrackerTest, LeavingTheDisplayIsReportedOnceAndComingBackAgain) {
    followVirtualDisplay();
    source->pointer = Point{2000, 700};
    tracker->tick();
    for (double x : {1000.0, 900.0, 10.0}) {
        source->pointer = Point{x, 700};
        tracker->tick();
    }
    ASSERT_EQ(sent.states.size(), 2u);
    EXPECT_FALSE(sent.states[1].visible);
    EXPECT_FLOAT_EQ(sent.states[1].x, (1000.0f - 1440.0f) * 2);
    ASSERT_EQ(sent.moves.size(), 2u);
    EXPECT_EQ(sent.moves[1], std::nullopt);

    source->pointer = Point{2000, 700};
    tracker->tick();
    ASSERT_EQ(sent.states.size(), 3u);
    EXPECT_TRUE(sent.states[2].visible);
    EXPECT_EQ(sent.moves[2], (Point{1120, 1400}));
}

// Each tick lacks one thing and has the others, so each condition is tested alone. The tick count
// rises only for polls that get past these checks, which is why it must still be 0 at the end.
TEST_F(CursorTrackerTest, NothingHappensWithoutTargetSendDisplayOrPointer) {
    source->pointer = Point{2000, 700};
    source->displays[display] = {1440, 0, 2560, 1440};
    tracker->tick(); // no target
    tracker->target = CursorTracker::Target{display, {0, 0, 5120, 2880}};
    source->displays[display] = {1440, 0, 0, 1440};
    tracker->tick(); // the display has no width
    source->displays.erase(display);
    tracker->tick(); // the display is gone
    source->displays[display] = {1440, 0, 2560, 1440};
    source->pointer.reset();
    tracker->tick(); // no pointer location
    EXPECT_EQ(tracker->ticks(), 0);
    EXPECT_TRUE(sent.states.empty());

    auto send = tracker->send;
    tracker->send = nullptr;
    source->pointer = Point{2000, 700};
    tracker->tick();
    EXPECT_EQ(tracker->ticks(), 0);
    EXPECT_TRUE(sent.moves.empty());
}

// At scale 2 the 32-pixel image becomes 64 pixels wide and the hot spot (4, 6.5) becomes (8, 13),
// so it stays on the same spot of the picture.
TEST_F(CursorTrackerTest, TheImageIsScaledToStreamPixelsWithItsHotSpot) {
    followVirtualDisplay();
    source->pointer = Point{2000, 700};
    source->image = test::solidImage(32, 0x80400000u, 4, 6.5); // half-transparent dark red, premultiplied
    tracker->tick();
    ASSERT_EQ(sent.images.size(), 1u);
    const CursorImage& image = sent.images[0];
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 64);
    EXPECT_FLOAT_EQ(image.hotX, 8);
    EXPECT_FLOAT_EQ(image.hotY, 13);
    ASSERT_EQ(image.rgba.size(), 64u * 64 * 4);
    // Away from the edges every pixel is the image's own colour, as R, G, B, A.
    const std::size_t middle = (32 * 64 + 32) * 4;
    // The source word holds alpha, red, green and blue from the top byte down, so 80 40 00 00
    // comes out as 40 00 00 80. The colour stays premultiplied: red is not divided by the alpha.
    EXPECT_EQ(std::vector<std::uint8_t>(image.rgba.begin() + middle, image.rgba.begin() + middle + 4),
              (std::vector<std::uint8_t>{0x40, 0x00, 0x00, 0x80}));
    // The image goes before the position, so the viewer never draws a pointer it has no picture for.
    EXPECT_EQ(sent.states.size(), 1u);
}

// The limit applies to the scaled size: 32 × 8.1 = 259.2 takes 260 pixels and is held back, 32 × 8
// = 256 still passes. Only the image is dropped; the position goes out all the same.
TEST_F(CursorTrackerTest, ImagesLargerThan256PixelsAreNotSent) {
    source->displays[display] = {0, 0, 100, 100};
    tracker->target = CursorTracker::Target{display, {0, 0, 810, 810}}; // scale 8.1
    source->pointer = Point{50, 50};
    source->image = test::solidImage(32, 0xFF000000u, 0, 0); // 260 pixels at this scale
    tracker->tick();
    EXPECT_TRUE(sent.images.empty());
    EXPECT_EQ(sent.states.size(), 1u);

    tracker->target = CursorTracker::Target{display, {0, 0, 800, 800}}; // scale 8: exactly 256
    // Eight ticks in a row contain a multiple of eight wherever the count stands, so the image is
    // certain to be looked at again under the new scale.
    for (int i = 0; i < 8; ++i) {
        tracker->tick();
    }
    ASSERT_EQ(sent.images.size(), 1u);
    EXPECT_EQ(sent.images[0].width, 256);
}

TEST_F(CursorTrackerTest, TheImageIsLookedAtEveryEighthTickAndSentOnlyWhenItChanged) {
    followVirtualDisplay();
    source->pointer = Point{2000, 700};
    source->image = test::solidImage(16, 0xFF000000u, 1, 1);
    tracker->tick(); // tick 1: no image sent yet, so at once
    EXPECT_EQ(sent.images.size(), 1u);
    source->image = test::solidImage(16, 0xFFFFFFFFu, 1, 1);
    for (int tick = 2; tick <= 7; ++tick) {
        tracker->tick();
    }
    EXPECT_EQ(source->imageRequests, 1);
    EXPECT_EQ(sent.images.size(), 1u);
    tracker->tick(); // tick 8
    ASSERT_EQ(sent.images.size(), 2u);
    EXPECT_EQ(sent.images[1].rgba[0], 0xFF);
    for (int tick = 9; tick <= 16; ++tick) {
        tracker->tick();
    }
    EXPECT_EQ(source->imageRequests, 2 + 1);
    EXPECT_EQ(sent.images.size(), 2u) << "an unchanged image is not sent again";

    // A new viewer: the owner forgets what was sent, and both go out on the next tick.
    tracker->lastImageKey.reset();
    tracker->lastPosition.reset();
    // This is tick 17, not a multiple of eight: the cleared key alone makes the tracker look at
    // the image at once.
    tracker->tick();
    EXPECT_EQ(sent.images.size(), 3u);
    EXPECT_EQ(sent.states.size(), 2u);
}

TEST_F(CursorTrackerTest, NoImageWhileThePointerIsOffTheDisplay) {
    followVirtualDisplay();
    source->pointer = Point{10, 10};
    source->image = test::solidImage(16, 0xFF000000u, 1, 1);
    // Sixteen ticks pass two regular looks, yet the source is not even asked, since x = 10 lies
    // left of the display's edge at 1440.
    for (int i = 0; i < 16; ++i) {
        tracker->tick();
    }
    EXPECT_EQ(source->imageRequests, 0);
    EXPECT_TRUE(sent.images.empty());
}

TEST_F(CursorTrackerTest, PollsOneHundredAndTwentyTimesASecond) {
    followVirtualDisplay();
    source->pointer = Point{2000, 700};
    tracker->start();
    // The extra nanosecond keeps the 120th poll inside the span even if the added steps of 1/120
    // second land slightly after 1.
    queue.advance(1.0 + 1e-9);
    EXPECT_EQ(tracker->ticks(), 120);
    // The weak pointer watches without owning. Once the fixture lets go and the queue has moved
    // on, a scheduled poll must not keep the tracker alive.
    std::weak_ptr<CursorTracker> weak = tracker;
    tracker.reset();
    queue.advance(1);
    EXPECT_TRUE(weak.expired());
}

} // namespace
} // namespace kestrova
