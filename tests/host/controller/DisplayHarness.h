/*
 * Runs a DisplayManager with its real ScreenCapture and CursorTracker on top of fake platform
 * parts. The constructor builds and starts everything; a test then calls connect() and
 * disconnect(), changes the fake desktop through `physical`, `movedTo` or `listFails`, and moves
 * time with advance(). listing() describes that desktop both to the manager and to the capture
 * lookups that run() answers, so the two agree. Functions here capture `this`, so a harness must
 * not be moved.
 */
#pragma once

#include "host/controller/DisplayManager.h"
#include "os/crypto/Crypto.h"
#include "tests/fakes/FakeCaptureBackend.h"
#include "tests/fakes/FakeCapturePermission.h"
#include "tests/fakes/FakeDisplayProfiles.h"
#include "tests/fakes/FakeDisplaySession.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/fakes/FakePointerSource.h"
#include "tests/fakes/FakeVirtualDisplays.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

// Display management on two ManualQueues (main and core) sharing one virtual clock, with every platform
// part a stand-in: one physical display (id 1, 2560 × 1440, the main one), the virtual displays that
// are made listed right of it, capture lookups answered from that list.
class DisplayHarness {
public:
    explicit DisplayHarness(bool mirroring = false) {
        // Stored before the manager is made, so it starts out in the wanted mode.
        settings.set("mirrorMainDisplay", mirroring);
        backend->holdLookups = true;
        // Covers the twenty ids from nextID on, enough for tests that replace their virtual
        // display several times.
        for (std::uint32_t id = virtualDisplays.nextID; id < virtualDisplays.nextID + 20; ++id) {
            profiles.light(id);
        }
        displays.answer = [this] { return listing(); };
        capture = ScreenCapture::make(backend, main, clock);
        // No samples arrive here; a stall would only add failures of its own.
        capture->stallTimeout = 1e9;
        tracker = CursorTracker::make(pointer, main);
        DisplayManager::Parts parts;
        parts.main = &main;
        parts.core = &core;
        parts.clock = &clock;
        parts.session = session;
        parts.capture = capture;
        parts.cursorTracker = tracker;
        parts.virtualDisplays = &virtualDisplays;
        parts.displays = &displays;
        parts.permission = &permission;
        parts.settings = &settings;
        parts.colourEnvironment = {data.path(), &systemCrypto(), &profiles};
        manager = DisplayManager::make(parts);
        // Starts the manager but runs neither queue, so whatever start() leaves on them waits for
        // the first run(), connect() or advance().
        manager->start();
    }

    // The physical size is the same for any pixel size, so two hellos from here differ only in the
    // arguments given. Build 42 shows up in the line logged on connecting.
    static Hello hello(int width = 1920, int height = 1080, int scale = 1, std::string name = "iMac") {
        Hello h;
        h.pixelWidth = width;
        h.pixelHeight = height;
        h.scale = scale;
        h.widthMM = 600;
        h.heightMM = 340;
        h.name = std::move(name);
        h.viewerBuild = 42;
        return h;
    }

    // The list as the desktop gives it now.
    std::optional<std::vector<DisplayInfo>> listing() {
        // No list at all, which is not the same as an empty list: the desktop could not be asked.
        if (listFails) {
            return std::nullopt;
        }
        std::vector<DisplayInfo> all = physical;
        double right = 0;
        for (const DisplayInfo& info : physical) {
            // The furthest right physical edge, 2560 with the default display. With no physical
            // display it stays 0, so a virtual display then starts at the origin.
            right = std::max(right, info.bounds.maxX());
        }
        for (const std::uint32_t id : virtualDisplays.record->online) {
            DisplayInfo info;
            info.id = id;
            // Null while the constructor is still making the manager, so a list asked for that
            // early has no display to call its own.
            const VirtualDisplay* made = manager ? manager->display() : nullptr;
            const bool ours = made != nullptr && made->displayID() == id;
            info.bounds = {right, 0, ours ? static_cast<double>(made->pixelWidth()) : 1920.0,
                           ours ? static_cast<double>(made->pixelHeight()) : 1080.0};
            // Replaces the whole rectangle, so a test that moves a display must give its size as
            // well.
            if (const auto moved = movedTo.find(id); moved != movedTo.end()) {
                info.bounds = moved->second;
            }
            info.online = true;
            info.name = "Kestrova";
            info.head = static_cast<int>(all.size());
            all.push_back(info);
        }
        return all;
    }

    // Runs both queues and answers capture lookups until nothing is left that is due.
    void run() {
        for (;;) {
            std::size_t ran = main.runDue() + core.runDue();
            // Moved out first because a completion may start another lookup; that one is answered
            // in the next pass.
            auto held = std::move(backend->heldLookups);
            backend->heldLookups.clear();
            std::vector<CaptureDisplay> capturable;
            // When the listing fails, held lookups are still answered, with an empty list, so none
            // is left waiting.
            if (const auto listed = listing()) {
                for (const DisplayInfo& info : *listed) {
                    if (info.online) {
                        capturable.push_back({info.id, info.bounds});
                    }
                }
            }
            for (auto& completion : held) {
                completion(capturable, std::nullopt);
                ++ran;
            }
            if (ran == 0) {
                return;
            }
        }
    }

    void advance(double seconds) {
        const double until = clock.now() + seconds;
        for (;;) {
            run();
            const auto mainDue = main.nextDueTime();
            const auto coreDue = core.nextDueTime();
            // Stops at each due time on the way, so a timer set by another timer still runs at its
            // own time. From 1000, advance(60) with a timer due at 1060 ends at 1060 and runs it
            // in the second run() below.
            double next = until;
            if (mainDue && *mainDue < next) {
                next = *mainDue;
            }
            if (coreDue && *coreDue < next) {
                next = *coreDue;
            }
            if (next > clock.now()) {
                clock.set(next);
            }
            run();
            if (next >= until) {
                return;
            }
        }
    }

    // A viewer says hello (on the core queue) and everything that follows runs.
    void connect(const Hello& h) {
        // The hello is copied into the task, which may run after the caller's reference has ended.
        core.async([this, h] { manager->viewerConnected(h); });
        run();
    }
    void disconnect() {
        core.async([this] { manager->viewerDisconnected(); });
        run();
    }

    // The newest capture stream, and whether it still runs.
    std::shared_ptr<FakeStreamRecord> stream() const {
        // Records stay in the list after their stream is destroyed, so its size counts the streams
        // ever made. Tests compare sizes to tell whether capture was restarted.
        return backend->streams.empty() ? nullptr : backend->streams.back();
    }
    // The newest record alone is not enough: ScreenCapture must also regard itself as capturing.
    bool capturing() const { return stream() && !stream()->destroyed && capture->isCapturing(); }

    std::vector<std::string> linesStartingWith(const std::string& start) const {
        std::vector<std::string> found;
        for (const std::string& line : log.lines()) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            if (line.rfind(start, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
    bool logged(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    LogCapture log;
    // The order of these members matters: the queues need the clock, the settings file needs the
    // folder, and the manager comes last so that it is released before the parts it points to.
    VirtualClock clock{1000};
    ManualQueue main{clock};
    ManualQueue core{clock};
    TempFolder data;
    Settings settings{data / "settings.json", {}, {}};
    FakeVirtualDisplays virtualDisplays;
    FakeDisplays displays;
    FakeCapturePermission permission;
    FakeDisplayProfiles profiles;
    std::shared_ptr<FakeCaptureBackend> backend = std::make_shared<FakeCaptureBackend>();
    std::shared_ptr<FakePointerSource> pointer = std::make_shared<FakePointerSource>();
    std::shared_ptr<FakeDisplaySession> session = std::make_shared<FakeDisplaySession>();
    std::vector<DisplayInfo> physical{{1, {0, 0, 2560, 1440}, true, false, true, "Studio Screen", 0}};
    // Keyed by display id. An entry applies from the next listing, but the manager is told nothing
    // until the test calls displays.reconfigure().
    std::map<std::uint32_t, Rect> movedTo;
    bool listFails = false;
    std::shared_ptr<ScreenCapture> capture;
    std::shared_ptr<CursorTracker> tracker;
    std::shared_ptr<DisplayManager> manager;
};

} // namespace kestrova::test
