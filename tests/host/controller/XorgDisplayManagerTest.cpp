/*
 * Drives a DisplayManager through a viewer's whole visit on a real X server and checks the outcome
 * in the captured pixels, the display list and the pointer position. The test thread draws and
 * moves monitors through its own X client, then polls. Manager calls are made on the main or core
 * queue, while captured pictures arrive through a callback that stores the newest one under a lock
 * and wakes the waiting test. The one test is a single sequence in which each stage builds on the
 * layout left by the one before.
 */
#include "host/controller/DisplayManager.h"
#include "os/capture/XcbCaptureBackend.h"
#include "os/crypto/Crypto.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/display/RandrRequests.h"
#include "os/display/XcbDisplays.h"
#include "os/display/XcbRandrSnapshot.h"
#include "os/display/XcbVirtualDisplays.h"
#include "os/pointer/XcbPointerSource.h"
#include "tests/fakes/FakeCapturePermission.h"
#include "tests/fakes/FakeDisplayProfiles.h"
#include "tests/fakes/FakeDisplaySession.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XClient.h"
#include "tests/support/XorgDummyTest.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
// The limit for each single wait, not for the whole test.
constexpr auto patience = 20s;

// Display management on a real, growable X server (Xorg with the dummy driver: one output lit at
// 1024 × 768, fifteen spare ones), with real capture, display list and pointer; only the streaming side
// is a stand-in.
class XorgDisplayManagerTest : public test::XorgDummyTest {
protected:
    void SetUp() override {
        startServer();
        if (serverMissing()) {
            return;
        }

        platform = std::make_unique<XcbVirtualDisplays>(server->display());
        displays = std::make_unique<XcbDisplays>(server->display(), main);
        capture =
            ScreenCapture::make(std::make_shared<XcbCaptureBackend>(server->display(), nullptr), main, clock);
        // Keeps only the newest picture, and wakes `waitForRow`, which sleeps on the same lock.
        capture->onFrame = [this](std::shared_ptr<const PixelBuffer> picture,
                                  const std::optional<std::vector<Rect>>&, bool) {
            std::lock_guard guard(lock);
            latest = std::move(picture);
            changed.notify_all();
        };
        tracker = CursorTracker::make(std::make_shared<XcbPointerSource>(server->display()), main);
        // Pointer messages for a viewer are dropped; the test looks only at the positions given to
        // `onMove`.
        tracker->send = [](const std::vector<std::uint8_t>&) {};
        tracker->onMove = [this](std::optional<Point> position) { pointer = position; };

        // Most parts are plain pointers to fixture members, so the manager must be gone before
        // those members are. TearDown sees to that.
        DisplayManager::Parts parts;
        parts.main = &main;
        parts.core = &core;
        parts.clock = &clock;
        parts.session = session;
        parts.capture = capture;
        parts.cursorTracker = tracker;
        parts.virtualDisplays = platform.get();
        parts.displays = displays.get();
        parts.permission = &permission;
        parts.settings = &settings;
        parts.colourEnvironment = {data.path(), &systemCrypto(), &profiles};
        main.sync([&] {
            manager = DisplayManager::make(parts);
            // Set before the start and kept short, so the viewer's monitor is removed well within
            // the patience at the end of the test.
            manager->setDisplayGracePeriod(0.5);
            manager->start();
        });
    }

    void TearDown() override {
        // Both are dropped on the main queue, where the manager was made. Left to the destructor,
        // capture would outlive the lock and condition variable its callback uses, as those are
        // declared after it. Resetting empty pointers does nothing, so a missing server needs no
        // check.
        main.sync([&] {
            manager.reset();
            capture.reset();
        });
    }

    static Hello hello() {
        Hello h;
        h.pixelWidth = 1280;
        h.pixelHeight = 720;
        h.scale = 1;
        h.widthMM = 300;
        h.heightMM = 170;
        h.name = "iMac";
        return h;
    }

    // Waits until `condition`, asked on the main queue, holds.
    bool waitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            bool holds = false;
            // The condition runs on the main queue, so it can read state kept there without a
            // lock. It must not call `main.sync` itself: the queue is serial and would wait for
            // itself.
            main.sync([&] { holds = condition(); });
            if (holds) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Whether a captured 0xAARRGGBB pixel is the grey. Capture converts to Display P3, which keeps a
    // neutral grey neutral and, both using the same curve, all but equal.
    static bool isGrey(std::uint32_t pixel, int grey) {
        // Looks at the lower three bytes and leaves alpha out. A grey of 0x80 accepts 0x7E to
        // 0x82.
        for (int shift = 0; shift < 24; shift += 8) {
            if (std::abs(static_cast<int>((pixel >> shift) & 0xFFu) - grey) > 2) {
                return false;
            }
        }
        return true;
    }

    // Waits for a captured picture of the viewer's size whose row `y` shows each grey at its column.
    bool waitForRow(int y, const std::vector<std::pair<int, int>>& greys) {
        std::unique_lock guard(lock);
        // The predicate runs at once and again after each wake-up with the lock held, so `latest`
        // cannot be replaced while its row is read. A picture already captured can satisfy it.
        return changed.wait_for(guard, patience, [&] {
            // Pictures of another size are passed over, which also keeps the columns asked for
            // inside the row.
            if (!latest || latest->width != 1280 || latest->height != 720) {
                return false;
            }
            const auto* row = reinterpret_cast<const std::uint32_t*>(latest->row(y));
            return std::all_of(greys.begin(), greys.end(),
                               [&](const auto& at) { return isGrey(row[at.first], at.second); });
        });
    }
    bool waitForPixel(int x, int y, int grey) { return waitForRow(y, {{x, grey}}); }

    static std::uint32_t rgb(std::uint8_t grey) { return grey * 0x010101u; }

    std::optional<DisplayInfo> describe(std::uint32_t id) {
        const auto listed = displays->list();
        if (listed) {
            for (const DisplayInfo& info : *listed) {
                if (info.id == id) {
                    return info;
                }
            }
        }
        // Empty both when the list cannot be read and when the display is not in it.
        return std::nullopt;
    }

    // Swaps the two lit CRTCs, as a user dragging the new monitor to the left of the old one would.
    void putVirtualDisplayLeft() {
        const auto snapshot = XcbRandrSnapshot::read(client->connection(), XCB_ATOM_NONE);
        ASSERT_TRUE(snapshot);
        const XcbRandrSnapshot::Crtc* first = nullptr;
        const XcbRandrSnapshot::Crtc* added = nullptr;
        // The old monitor must still be at x = 0 when this is called, since position is all that
        // tells the two apart. `first` and `added` point into the snapshot, which has to stay
        // alive until both requests are made.
        for (const auto& crtc : snapshot->crtcs) {
            if (crtc.mode != XCB_NONE) {
                (crtc.area.x == 0 ? first : added) = &crtc;
            }
        }
        ASSERT_TRUE(first && added);
        ASSERT_TRUE(
            RandrRequests::setCrtc(client->connection(), added->id, 0, 0, added->mode, added->outputs));
        ASSERT_TRUE(RandrRequests::setCrtc(client->connection(), first->id,
                                           static_cast<int>(added->area.width), 0, first->mode,
                                           first->outputs));
    }

    // Gives the lit CRTC at `area` the output's mode of width × height, growing the screen to hold it.
    void resizeMonitorAt(const Rect& area, int width, int height) {
        const auto snapshot = XcbRandrSnapshot::read(client->connection(), XCB_ATOM_NONE);
        ASSERT_TRUE(snapshot);
        const XcbRandrSnapshot::Crtc* lit = nullptr;
        // Matched by its top-left corner, so `area` must be the monitor's current place.
        for (const auto& crtc : snapshot->crtcs) {
            if (crtc.mode != XCB_NONE && crtc.area.x == area.x && crtc.area.y == area.y) {
                lit = &crtc;
            }
        }
        ASSERT_TRUE(lit && !lit->outputs.empty());
        const auto* output = snapshot->output(lit->outputs.front());
        ASSERT_NE(output, nullptr);
        xcb_randr_mode_t chosen = XCB_NONE;
        for (const xcb_randr_mode_t id : output->modes) {
            const auto* mode = snapshot->mode(id);
            if (mode != nullptr && mode->width == width && mode->height == height) {
                chosen = id;
            }
        }
        ASSERT_NE(chosen, XCB_NONE) << "the dummy output has no " << width << "x" << height << " mode";
        // The screen only ever grows here: a monitor at x = 1280 taking a mode 1280 wide needs
        // 2560 columns. This comes before the mode change because RandR refuses a CRTC that
        // reaches outside the screen.
        const int screenWidth = std::max(snapshot->screenWidth, static_cast<int>(area.x) + width);
        const int screenHeight = std::max(snapshot->screenHeight, static_cast<int>(area.y) + height);
        // The factor 254 / 960 turns pixels into millimetres at 96 dpi, so 2560 pixels become 677
        // mm.
        ASSERT_TRUE(RandrRequests::setScreenSize(client->connection(), screenWidth, screenHeight,
                                                 screenWidth * 254 / 960, screenHeight * 254 / 960));
        ASSERT_TRUE(RandrRequests::setCrtc(client->connection(), lit->id, static_cast<int>(area.x),
                                           static_cast<int>(area.y), chosen, lit->outputs));
    }

    test::LogCapture log;
    MonotonicClock clock;
    SerialQueue main{"vessa.test.main"};
    SerialQueue core{"vessa.test.core"};
    // Declared before the settings, whose file path is built from it.
    test::TempFolder data;
    Settings settings{data / "settings.json", {}, {}};
    test::FakeCapturePermission permission;
    test::FakeDisplayProfiles profiles;
    std::shared_ptr<test::FakeDisplaySession> session = std::make_shared<test::FakeDisplaySession>();
    std::unique_ptr<XcbVirtualDisplays> platform;
    std::unique_ptr<XcbDisplays> displays;
    std::shared_ptr<ScreenCapture> capture;
    std::shared_ptr<CursorTracker> tracker;
    std::shared_ptr<DisplayManager> manager;
    // Written by `onMove` and read inside `waitFor`; both happen on the main queue when the test
    // calls `tick` there.
    std::optional<Point> pointer;

    // Guards `latest`, which the capture callback writes and the test thread reads.
    std::mutex lock;
    std::condition_variable changed;
    std::shared_ptr<const PixelBuffer> latest;
};

TEST_F(XorgDisplayManagerTest, AViewerSizeBecomesAMonitorThatIsCapturedFollowedMirroredAndRemoved) {
    // The viewer's arrival and departure are reported on the core queue, while mirroring is set on
    // the main queue.
    core.async([&] { manager->viewerConnected(hello()); });
    std::uint32_t id = 0;
    ASSERT_TRUE(waitFor([&] {
        if (manager->display() == nullptr || !capture->isCapturing()) {
            return false;
        }
        id = manager->display()->displayID();
        return true;
    })) << server->log();
    auto info = describe(id);
    ASSERT_TRUE(info);
    // The new monitor sits directly right of the old one, which is 1024 wide.
    EXPECT_EQ(info->bounds, (Rect{1024, 0, 1280, 720}));
    // The patch starts at x = 1224 on the desktop, which is column 200 of the captured picture, so
    // pixel (205, 103) lies inside it.
    client->fill(1024 + 200, 100, 16, 8, rgb(0x80));
    EXPECT_TRUE(waitForPixel(205, 103, 0x80));
    // An empty task on the serial queue waits for everything queued on it before, so the session's
    // record is complete when it is read.
    core.sync([] {});
    ASSERT_EQ(session->begins.size(), 1u);
    EXPECT_TRUE(session->begins[0].newDisplay);

    // The user puts the new monitor left of the old one: capture and pointer follow it there.
    putVirtualDisplayLeft();
    ASSERT_TRUE(waitFor([&] {
        const auto now = describe(id);
        return now && now->bounds == Rect{0, 0, 1280, 720};
    }));
    // The monitor now starts at the origin, so desktop and picture coordinates agree. A capture
    // left at x = 1024 would never show this patch.
    client->fill(300, 400, 16, 8, rgb(0xC0));
    EXPECT_TRUE(waitForPixel(305, 403, 0xC0));
    client->warp(100, 50);
    ASSERT_TRUE(waitFor([&] {
        // The tracker is ticked by hand on each poll, so the warp is noticed without relying on a
        // timer.
        tracker->tick();
        return pointer == Point{100, 50};
    }));

    // Mirroring: the old monitor, 1024 × 768, fitted into the viewer's 1280 × 720.
    main.sync([&] { manager->setMirroring(true, false); });
    std::uint32_t mirrored = 0;
    ASSERT_TRUE(waitFor([&] {
        if (!manager->mirrored()) {
            return false;
        }
        mirrored = *manager->mirrored();
        return true;
    }));
    // While mirroring, the viewer's own monitor is gone from the list, not merely unused.
    EXPECT_EQ(describe(id), std::nullopt);
    const auto source = describe(mirrored);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->bounds.size(), (Size{1024, 768}));
    client->fill(static_cast<int>(source->bounds.x), static_cast<int>(source->bounds.y), 1024, 768,
                 rgb(0x60));
    // 1024 × 768 scales by 720 / 768 = 0.9375 to 960 × 720, leaving (1280 - 960) / 2 = 160 black
    // columns on each side. The picture thus fills columns 160 to 1119, and the probes sit on both
    // sides of each edge.
    EXPECT_TRUE(waitForRow(360, {{159, 0}, {160, 0x60}, {640, 0x60}, {1119, 0x60}, {1120, 0}}));
    const std::string line = "Mirroring display " + std::to_string(mirrored) +
                             " (1024\u00D7768 pt) into (160.0, 0.0, 960.0, 720.0)";
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());

    // The mirrored monitor takes a taller mode: capture fits the new shape.
    resizeMonitorAt(source->bounds, 1280, 1024);
    ASSERT_TRUE(waitFor([&] {
        const auto now = describe(mirrored);
        return now && now->bounds.size() == Size{1280, 1024};
    }));
    const auto resized = describe(mirrored);
    client->fill(static_cast<int>(resized->bounds.x), static_cast<int>(resized->bounds.y), 1280, 1024,
                 rgb(0x30));
    // 1280 × 1024 scales by 720 / 1024 to 900 × 720, with bars of 190 columns. Columns 190 to 1089
    // are therefore grey, and the pointer's target frame below must be the same rectangle.
    EXPECT_TRUE(waitForRow(360, {{189, 0}, {190, 0x30}, {1089, 0x30}, {1090, 0}}));
    ASSERT_TRUE(waitFor([&] { return tracker->target && tracker->target->frame == Rect{190, 0, 900, 720}; }));

    // Extending again, then the viewer leaves: its monitor goes once the grace period is over.
    main.sync([&] { manager->setMirroring(false, false); });
    ASSERT_TRUE(waitFor([&] {
        if (manager->display() == nullptr) {
            return false;
        }
        // The id is read again because the first monitor was removed for mirroring and this is a
        // newly made one.
        id = manager->display()->displayID();
        return true;
    }));
    // A separate wait: the manager may hold the display before the list shows it.
    ASSERT_TRUE(waitFor([&] { return describe(id).has_value(); }));
    core.async([&] { manager->viewerDisconnected(); });
    ASSERT_TRUE(waitFor([&] { return manager->display() == nullptr; }));
    // Checked once, without polling: when the manager has let go of the display, the list, the
    // platform and capture must all have finished with it too.
    EXPECT_FALSE(describe(id));
    EXPECT_FALSE(platform->isOnline(id));
    EXPECT_FALSE(capture->isCapturing());
}

} // namespace
} // namespace kestrova
