/*
 * Makes a virtual display on a real Xorg server and checks that screen capture and pointer
 * tracking both find it by its ID and work in coordinates that start at its own corner. The new
 * display lies to the right of the 1024 pixel wide output, so the test draws and points at 1024
 * plus an offset and expects the offset back. Capture runs on a real queue and hands its results
 * over under a lock; the tracker is stepped by hand on a virtual clock.
 */
#include "core/messages/CursorState.h"
#include "host/capture/CursorTracker.h"
#include "host/capture/ScreenCapture.h"
#include "host/capture/VirtualDisplay.h"
#include "os/capture/XcbCaptureBackend.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/display/XcbVirtualDisplays.h"
#include "os/pointer/XcbPointerSource.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/XClient.h"
#include "tests/support/XorgDummyTest.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
// An upper bound and not a delay: the wait ends as soon as its condition holds.
constexpr auto patience = 20s;

// The virtual display as the host's capture and pointer tracking meet it, on Xorg with the dummy driver
// (its own output, lit at 1024 × 768).
class XorgVirtualDisplayTest : public test::XorgDummyTest {
protected:
    void SetUp() override {
        startServer();
        // Without a server there is no display to connect to, so platform stays null.
        if (serverMissing()) {
            return;
        }
        platform = std::make_unique<XcbVirtualDisplays>(server->display());
    }

    std::unique_ptr<XcbVirtualDisplays> platform;
};

TEST_F(XorgVirtualDisplayTest, CaptureAndPointerTrackingFindTheDisplayByItsID) {
    auto display = VirtualDisplay::create(*platform, "iMac", 1280, 720, false, {300, 170}, 0);
    ASSERT_NE(display, nullptr) << server->log();
    EXPECT_TRUE(platform->isOnline(display->displayID()));

    MonotonicClock clock;
    SerialQueue main{"vessa.test.main"};
    auto capture =
        ScreenCapture::make(std::make_shared<XcbCaptureBackend>(server->display(), nullptr), main, clock);
    // The capture callbacks fill these from another thread while the test waits, so both sides
    // take the lock.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> errors;
    std::shared_ptr<const PixelBuffer> latest;
    capture->onError = [&](const std::string& text) {
        std::lock_guard guard(lock);
        errors.push_back(text);
        changed.notify_all();
    };
    capture->onFrame = [&](std::shared_ptr<const PixelBuffer> picture,
                           const std::optional<std::vector<Rect>>&, bool) {
        std::lock_guard guard(lock);
        latest = std::move(picture);
        changed.notify_all();
    };
    main.sync([&] { capture->start(display->displayID(), 1280, 720, std::nullopt, true); });
    // Covers columns 1200 to 1215 and rows 700 to 707 of the new display. The check below reads
    // the last pixel of the block, column 1215 in row 707, so a picture cut at the wrong offset
    // does not match.
    client->fill(1024 + 1200, 700, 16, 8, 0x11AA55);
    {
        std::unique_lock guard(lock);
        // An error ends the wait too, so a failed capture shows its message at once and not after
        // the full 20 s.
        EXPECT_TRUE(changed.wait_for(guard, patience, [&] {
            return !errors.empty() ||
                   (latest && latest->width == 1280 && latest->height == 720 &&
                    reinterpret_cast<const std::uint32_t*>(latest->row(707))[1215] == 0xFF11AA55u);
        }));
        EXPECT_TRUE(errors.empty()) << errors.front();
    }
    // Stops on the capture's own queue, before the local variables that its callbacks refer to go
    // out of scope.
    main.sync([&] { capture->stop(); });

    VirtualClock virtualClock;
    ManualQueue queue(virtualClock);
    auto tracker = CursorTracker::make(std::make_shared<XcbPointerSource>(server->display()), queue);
    std::vector<CursorState> states;
    tracker->send = [&](const std::vector<std::uint8_t>& message) {
        // Keeps the pointer states, 8 bytes of header and 9 of payload, and passes over messages
        // of other lengths.
        if (message.size() == 8 + 9) {
            states.push_back(CursorState::decode(std::span<const std::uint8_t>(message.data() + 8, 9)));
        }
    };
    // The target rectangle has the display's own size, so positions are not scaled and 1024 + 100
    // on the server becomes 100.
    tracker->target = CursorTracker::Target{display->displayID(), {0, 0, 1280, 720}};
    tracker->start();
    client->warp(1024 + 100, 50);
    queue.advance(CursorTracker::pollInterval);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), (CursorState{100, 50, true}));
}

} // namespace
} // namespace kestrova
