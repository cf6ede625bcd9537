/*
 * Runs a DamageTracker against a real Xvfb server: one connection draws, the other receives the
 * damage events, and the results are compared as boxes in the monitor's own pixels. Events reach
 * the tracker through notice, which makes it pending, and take then yields the changed region. The
 * last test adds a FramePool of two frames to follow what a frame still lacks while it is held, as
 * opposed to what changed since the picture before.
 */
#include "os/capture/DamageTracker.h"

#include "os/capture/XcbCaptureRequirements.h"
#include "os/x11/XcbReply.h"
#include "tests/support/XClient.h"
#include "tests/support/XvfbServer.h"

#include <array>
#include <chrono>
#include <poll.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
// Real waits are bounded polls; the limit only matters when something is broken.
constexpr auto patience = 20s;

using Box = std::array<int, 4>;

// Boxes are left, top, right, bottom with the far edges excluded, whereas the Rect values below
// are position and size: box 10, 10, 30, 20 is rect 10, 10, 20, 10.
std::vector<Box> boxesOf(const PixmanRegion& region) {
    std::vector<Box> boxes;
    for (const auto& box : region.boxes()) {
        boxes.push_back({box.x1, box.y1, box.x2, box.y2});
    }
    return boxes;
}

// The right lower quarter of a 640 × 480 screen is the monitor watched.
class DamageTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = test::XvfbServer::start(640, 480);
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        auto connected = test::XClient::connect(server->display());
        ASSERT_TRUE(connected);
        client.emplace(std::move(*connected));
        connection = XcbConnection::open(server->display());
        ASSERT_TRUE(connection);
        // Presence comes before the versions, since a version can only be asked of an extension
        // the server has. No answer means the requirement is met.
        for (auto requirement :
             {&XcbCaptureRequirements::extensionsPresent, &XcbCaptureRequirements::xfixesRecentEnough,
              &XcbCaptureRequirements::damageRecentEnough}) {
            ASSERT_EQ(requirement(*connection), std::nullopt);
        }
        tracker = DamageTracker::watch(*connection, monitor, pool);
        ASSERT_TRUE(tracker);
        // The server counts all of a newly watched window as changed.
        ASSERT_TRUE(waitForDamage());
        // Taking the initial damage here lets each test start with nothing pending, so its boxes
        // come from its own drawing.
        const auto everything = tracker->take();
        ASSERT_TRUE(everything);
        ASSERT_EQ(boxesOf(*everything), (std::vector<Box>{{0, 0, 320, 240}}));
    }

    // Hands the tracker the events that arrive until it has noticed damage.
    bool waitForDamage() {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!tracker->pending() && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{xcb_get_file_descriptor(connection->get()), POLLIN, 0};
            ::poll(&fd, 1, 100);
            // Runs even when poll timed out, because xcb may already have read events into its own
            // queue, and the socket does not signal those again. For the same reason the queue is
            // emptied before the next poll.
            while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection->get())}) {
                tracker->notice(*event);
            }
        }
        return tracker->pending();
    }

    const ScreenArea monitor{320, 240, 320, 240};
    std::shared_ptr<FramePool> pool = FramePool::make(320, 240, 2);
    // Members are destroyed in reverse order: the tracker goes before the connection it watches
    // through, and both connections before the server.
    std::unique_ptr<test::XvfbServer> server;
    std::optional<test::XClient> client;
    std::optional<XcbConnection> connection;
    std::optional<DamageTracker> tracker;
};

TEST_F(DamageTrackerTest, TakesWhatWasDrawnOnItsMonitorInTheMonitorsPixels) {
    EXPECT_FALSE(tracker->pending());
    client->fill(330, 250, 20, 10, 0xFF0000);
    client->fill(300, 230, 40, 20, 0x00FF00); // across the monitor's corner
    client->fill(10, 10, 20, 20, 0x0000FF);   // outside the monitor
    ASSERT_TRUE(waitForDamage());
    const auto changed = tracker->take();
    ASSERT_TRUE(changed);
    EXPECT_FALSE(tracker->pending());
    // The monitor starts at 320, 240. The first fill moves to 10, 10. The second spans -20 to 20
    // across and -10 to 10 down, and is cut to 0, 0, 20, 10.
    EXPECT_EQ(boxesOf(*changed), (std::vector<Box>{{0, 0, 20, 10}, {10, 10, 30, 20}}));

    // Without new damage take still succeeds and gives an empty region; a missing value would mean
    // something else.
    const auto nothing = tracker->take();
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty()) << "taken once only";

    // Once taken, new drawing is noticed again.
    client->fill(600, 400, 8, 8, 0xFFFFFF);
    ASSERT_TRUE(waitForDamage());
    const auto again = tracker->take();
    ASSERT_TRUE(again);
    // 600 - 320 = 280 and 400 - 240 = 160.
    EXPECT_EQ(boxesOf(*again), (std::vector<Box>{{280, 160, 288, 168}}));
}

TEST_F(DamageTrackerTest, AFrameHeldMeanwhileCatchesUpOnEverythingItMissed) {
    // The capture thread's own steps: take what changed, owe it, fill a frame, hand out its picture.
    auto takeAndOwe = [&] {
        // A failed ASSERT leaves only this lambda, not the test around it.
        const auto changed = tracker->take();
        ASSERT_TRUE(changed);
        tracker->add(*changed);
    };
    auto fill = [&](FramePool::Frame* frame) {
        EXPECT_FALSE(tracker->nothingNew());
        // Clearing stale stands in for copying pixels; the test looks at the bookkeeping alone.
        // The braces of the pair make handOut run before takeDirtyRects.
        frame->stale.clear();
        return std::pair{pool->handOut(frame), tracker->takeDirtyRects()};
    };

    tracker->startOver(320, 240);
    FramePool::Frame* a = pool->acquire();
    auto [pictureA, dirtyA] = fill(a);
    EXPECT_EQ(dirtyA, (std::vector<Rect>{{0, 0, 320, 240}})) << "the first picture is new everywhere";
    EXPECT_TRUE(tracker->nothingNew());

    client->fill(330, 250, 20, 10, 0xFF0000);
    takeAndOwe();
    FramePool::Frame* b = pool->acquire();
    ASSERT_NE(b, a) << "a is held";
    auto [pictureB, dirtyB] = fill(b);
    EXPECT_EQ(dirtyB, (std::vector<Rect>{{10, 10, 20, 10}}));

    // Frees a while pictureB still holds b, so the next acquire can only return a.
    pictureA.reset();
    client->fill(400, 300, 5, 5, 0x00FF00);
    takeAndOwe();
    ASSERT_EQ(pool->acquire(), a);
    EXPECT_EQ(boxesOf(a->stale), (std::vector<Box>{{10, 10, 30, 20}, {80, 60, 85, 65}}))
        << "a missed both changes while held";
    EXPECT_EQ(boxesOf(b->stale), (std::vector<Box>{{80, 60, 85, 65}}));
    // The two records differ on purpose: stale is measured against the frame's own old content,
    // the dirty rects against the last picture handed out, which was b with the first change in
    // it.
    auto [pictureA2, dirtyA2] = fill(a);
    EXPECT_EQ(dirtyA2, (std::vector<Rect>{{80, 60, 5, 5}})) << "the picture before already had the first";
}

} // namespace
} // namespace kestrova
