/*
 * Runs screen capture and cursor tracking against a real Xvfb server. The capture tests use a real
 * queue and clock, so they wait on a condition that the callbacks signal, and sleep where they
 * must show that nothing more happens. They cover a screen that stays still and a server that
 * dies. The tracker test steps a virtual clock one poll at a time and checks that positions are
 * scaled to the target and that unchanged state is not sent twice.
 */
#include "core/messages/CursorImage.h"
#include "core/messages/CursorState.h"
#include "host/capture/CursorTracker.h"
#include "host/capture/ScreenCapture.h"
#include "os/capture/XcbCaptureBackend.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/pointer/XcbPointerSource.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/XClient.h"
#include "tests/support/XvfbServer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
// The longest wait for an expected event; a wait returns earlier once its condition holds.
constexpr auto patience = 20s;

// The capture on a real main queue and clock, over a real X server.
class XvfbScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = test::XvfbServer::start(640, 480);
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        auto connected = test::XClient::connect(server->display());
        ASSERT_TRUE(connected);
        // The client is optional because it can exist only after the server runs and the
        // connection has succeeded.
        client.emplace(std::move(*connected));
        capture =
            ScreenCapture::make(std::make_shared<XcbCaptureBackend>(server->display(), nullptr), main, clock);
        capture->onError = [this](const std::string& text) {
            std::lock_guard guard(lock);
            errors.push_back(text);
            changed.notify_all();
        };
        capture->onFirstFrame = [this] {
            std::lock_guard guard(lock);
            ++firstFrames;
            changed.notify_all();
        };
        // Counts without waking the test, since the waits below look at first frames and errors
        // and not at this number.
        capture->onFrame = [this](std::shared_ptr<const PixelBuffer>, const std::optional<std::vector<Rect>>&,
                                  bool) {
            std::lock_guard guard(lock);
            ++frames;
        };
    }

    // SetUp may have ended before the capture was made, hence the check. The stop runs on the
    // capture's queue while the lock and the lists still exist; they are declared after the
    // capture and so are destroyed before it.
    void TearDown() override {
        if (capture) {
            main.sync([&] { capture->stop(); });
        }
    }

    void start() {
        // The whole screen is addressed by the server's atom for the name "screen", used here as
        // the display ID.
        const std::uint32_t screen = client->connection().atom("screen");
        main.sync([&] { capture->start(screen, 640, 480, std::nullopt, true); });
    }

    // The predicate runs with the lock held, so it may read the shared counters directly and must
    // not take the lock itself. Returns false if it still does not hold after the full patience.
    template <typename Predicate>
    bool waitUntil(Predicate predicate) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, patience, predicate);
    }

    MonotonicClock clock;
    SerialQueue main{"vessa.test.main"};
    std::unique_ptr<test::XvfbServer> server;
    std::optional<test::XClient> client;
    std::shared_ptr<ScreenCapture> capture;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> errors;
    int firstFrames = 0;
    int frames = 0;
};

TEST_F(XvfbScreenCaptureTest, AStillScreenIsNeverTakenForAStall) {
    start();
    ASSERT_TRUE(waitUntil([&] { return firstFrames == 1; }));
    // Sleeps without the lock, so that a late error or frame could still be recorded and would
    // fail the checks below.
    std::this_thread::sleep_for(5s);
    std::lock_guard guard(lock);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(frames, 1) << "nothing changed, so nothing more to show";
    EXPECT_EQ(firstFrames, 1);
}

TEST_F(XvfbScreenCaptureTest, KillingTheServerStopsCaptureWithOneMessage) {
    start();
    ASSERT_TRUE(waitUntil([&] { return firstFrames == 1; }));
    server->kill();
    ASSERT_TRUE(waitUntil([&] { return !errors.empty(); }));
    // Long enough for a stall to be noticed, had the watchdog outlived the stream.
    std::this_thread::sleep_for(capture->stallTimeout * 1s + 1.5s);
    bool capturing = true;
    // The state is read on the queue that the capture works on, so the answer cannot overlap with
    // a change to it.
    main.sync([&] { capturing = capture->isCapturing(); });
    EXPECT_FALSE(capturing);
    std::lock_guard guard(lock);
    // Comparing the whole list shows that the lost connection was reported once and that no stall
    // message followed it.
    EXPECT_EQ(errors, std::vector<std::string>{"Capture stopped: X server connection lost"});
}

TEST(XvfbCursorTracker, AWarpedPointerAndTheRootCursorReachTheViewer) {
    auto server = test::XvfbServer::start(800, 600);
    ASSERT_NE(server, nullptr) << "Xvfb did not start";
    auto client = test::XClient::connect(server->display());
    ASSERT_TRUE(client);
    VirtualClock clock;
    ManualQueue queue(clock);
    auto tracker = CursorTracker::make(std::make_shared<XcbPointerSource>(server->display()), queue);
    std::vector<CursorState> states;
    std::vector<CursorImage> images;
    tracker->send = [&](const std::vector<std::uint8_t>& message) {
        const std::span<const std::uint8_t> payload(message.data() + 8, message.size() - 8);
        // A position is always 8 + 9 bytes long, so the length tells it from a cursor image
        // without reading the header's type.
        if (message.size() == 8 + 9) {
            states.push_back(CursorState::decode(payload));
        } else {
            images.push_back(CursorImage::decode(payload));
        }
    };
    // The whole screen shown at twice its size.
    tracker->target = CursorTracker::Target{client->connection().atom("screen"), {0, 0, 1600, 1200}};
    tracker->start();

    client->warp(123, 45);
    // The first poll sends both the position and the image, as neither has been sent before.
    queue.advance(CursorTracker::pollInterval);
    ASSERT_EQ(states.size(), 1u);
    // An 800 × 600 screen shown at 1600 × 1200 doubles positions: 123 becomes 246 and 45 becomes
    // 90.
    EXPECT_EQ(states[0], (CursorState{246, 90, true}));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_GT(images[0].width, 1);
    EXPECT_EQ(images[0].width % 2, 0) << "twice the image's own width";

    client->warp(400, 300);
    // The pointer moved but its image did not change, so this poll adds a position and no image.
    queue.advance(CursorTracker::pollInterval);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1], (CursorState{800, 600, true}));
    queue.advance(1);
    EXPECT_EQ(states.size(), 2u) << "a still pointer is not sent again";
    EXPECT_EQ(images.size(), 1u) << "nor is an unchanged image";
}

} // namespace
} // namespace kestrova
