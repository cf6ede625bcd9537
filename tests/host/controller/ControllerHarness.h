/*
 * Wires a HostController to fakes held in public members and lets a test step it through virtual
 * time. A test first sets those members, then calls make() or makeAndStart(), and afterwards moves
 * the work on with run() and advance(). The dependencies are pointers to members and functions
 * that capture `this`, so a harness must stay at one address for as long as its controller lives.
 * listing() ties the parts together: it answers the display list and the capture lookups, and
 * takes the size of the controller's own virtual display from the controller itself.
 */
#pragma once

#include "core/messages/ProtocolError.h"
#include "host/controller/HostController.h"
#include "os/crypto/Crypto.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/fakes/FakeCaptureBackend.h"
#include "tests/fakes/FakeCapturePermission.h"
#include "tests/fakes/FakeComputerName.h"
#include "tests/fakes/FakeDisplayProfiles.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/fakes/FakeFrameEncoder.h"
#include "tests/fakes/FakeListener.h"
#include "tests/fakes/FakePointerSource.h"
#include "tests/fakes/FakeSoundTap.h"
#include "tests/fakes/FakeVirtualDisplays.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::test {

// The whole controller on two manual queues (main and core) and one virtual clock, sound on two more,
// with stand-ins for every platform part: one physical display (id 1), the virtual displays listed right
// of it, capture lookups answered from that list, a listener the test feeds in-memory connections.
class ControllerHarness {
public:
    // Only keeps the arguments; nothing is built until make(), so a test can still fill `stored`
    // and adjust the fakes.
    explicit ControllerHarness(std::vector<std::string> arguments = {}) : arguments_(std::move(arguments)) {}

    // Makes the controller, with the settings the test stored first.
    HostController& make() {
        settings = std::make_unique<Settings>(data / "settings.json", Arguments(arguments_),
                                              [](std::string_view) {});
        // Written before the controller exists, so it finds these values from its first read. They
        // go in as stored settings, apart from the command-line arguments given above.
        for (const auto& [key, value] : stored) {
            settings->set(key, value);
        }
        // Covers twenty ids starting at nextID, the ones the next virtual displays will get. A
        // test that makes more displays than that has to light further ids itself.
        for (std::uint32_t id = virtualDisplays.nextID; id < virtualDisplays.nextID + 20; ++id) {
            profiles.light(id);
        }
        // Worked out afresh at each call, so a display made or removed later shows up without any
        // further wiring.
        displays.answer = [this] { return listing(); };
        HostController::Deps deps;
        deps.main = &main;
        deps.core = &queue;
        deps.clock = &clock;
        deps.settings = settings.get();
        deps.makePairings = [this](const std::string& service, const std::string& label,
                                   const std::string& peersKey) {
            // The names are kept for the test to check, and `store` shares ownership of what the
            // controller receives. Each call generates a new private key, so two calls give two
            // identities.
            pairingService = service;
            pairingLabel = label;
            store = std::make_shared<PairingStore>(X25519PrivateKey::generate().rawRepresentation(), true,
                                                   *settings, peersKey);
            return store;
        };
        deps.makeEncoder = [this]() -> std::shared_ptr<FrameEncoder> {
            // Read when an encoder is asked for, not in make(), so a test can switch the failure
            // on or off between two requests.
            if (failEncoder) {
                throw ProtocolError("No BC7 encoder");
            }
            return encoder;
        };
        deps.parallel = pool;
        deps.serverEnvironment.makeListener = [this](std::uint16_t port, const TcpParameters& parameters,
                                                     const std::optional<Listener::Service>& service) {
            auto made = std::make_unique<FakeListener>();
            made->port = port;
            made->parameters = parameters;
            made->service = service;
            // Kept as a plain pointer while ownership goes to the caller, so an entry is valid
            // only as long as its listener is. Entries are not removed when a listener is
            // destroyed.
            listeners.push_back(made.get());
            return made;
        };
        deps.serverEnvironment.computerName = std::make_shared<FakeComputerName>();
        deps.serverEnvironment.clock = &clock;
        deps.serverEnvironment.crypto = &systemCrypto();
        deps.captureBackend = backend;
        deps.pointerSource = pointer;
        deps.makeAudio = [this] {
            auto made = SystemAudio::make(tap, audioQueue, audioIoQueue, clock);
            // Also a borrowed pointer: it is null until the first call and then names the newest
            // audio object, which the caller owns.
            audio = made.get();
            return made;
        };
        deps.virtualDisplays = &virtualDisplays;
        deps.displays = &displays;
        deps.permission = &permission;
        deps.colourEnvironment = {data.path(), &systemCrypto(), &profiles};
        // Until this assignment `controller` is null, although the functions above can already be
        // called. listing() checks for that.
        controller = HostController::make(std::move(deps));
        return *controller;
    }

    HostController& makeAndStart() {
        make();
        controller->start();
        run();
        return *controller;
    }

    std::vector<DisplayInfo> listing() const {
        // The pixel size stands in for the size in points here. With two virtual displays of 1920
        // wide, the first starts at x = 2560 and the second at 2560 + 1920 = 4480.
        std::vector<DisplayInfo> all{{1, {0, 0, 2560, 1440}, true, false, true, "Studio Screen", 0}};
        double right = 2560;
        for (const std::uint32_t id : virtualDisplays.record->online) {
            DisplayInfo info;
            info.id = id;
            const VirtualDisplay* made = controller ? controller->displayManager().display() : nullptr;
            // Only the display the controller holds now has a known size. Any other id still
            // online, such as one not yet released, is given 1920 × 1080.
            const bool ours = made != nullptr && made->displayID() == id;
            info.bounds = {right, 0, ours ? static_cast<double>(made->pixelWidth()) : 1920.0,
                           ours ? static_cast<double>(made->pixelHeight()) : 1080.0};
            right = info.bounds.maxX();
            info.online = true;
            info.name = "Kestrova";
            info.head = static_cast<int>(all.size());
            all.push_back(info);
        }
        return all;
    }

    // Runs every queue that is due, answering capture lookups, until nothing is left.
    void run() {
        for (;;) {
            // C++ sets no order for the operands of +, so a test must not rely on one queue
            // running before another within a pass.
            std::size_t ran = main.runDue() + queue.runDue() + audioQueue.runDue() + audioIoQueue.runDue();
            // Taken out before any is answered, because a completion may start another lookup and
            // so add to the list being walked. The clear() leaves the moved-from vector in a known
            // empty state.
            auto held = std::move(backend->heldLookups);
            backend->heldLookups.clear();
            std::vector<CaptureDisplay> capturable;
            // Listed after the queues have run, so a display made in this pass can already be
            // captured.
            for (const DisplayInfo& info : listing()) {
                capturable.push_back({info.id, info.bounds});
            }
            for (auto& completion : held) {
                completion(capturable, std::nullopt);
                // An answer counts as work, since it may have queued more. The loop therefore ends
                // only after a pass that ran nothing and answered nothing.
                ++ran;
            }
            if (ran == 0) {
                return;
            }
        }
    }

    // Moves virtual time on, running everything that falls due on the way.
    void advance(double seconds) {
        const double until = clock.now() + seconds;
        for (;;) {
            run();
            // Goes from one due time to the next instead of jumping. With the clock at 1000,
            // advance(5) and a timer due at 1002, the clock stops at 1002, runs the timer, looks
            // again for anything it scheduled, and then goes on to 1005. Work due exactly at the
            // end runs too.
            double next = until;
            for (ManualQueue* q : {&main, &queue, &audioQueue, &audioIoQueue}) {
                if (const auto due = q->nextDueTime(); due && *due < next) {
                    next = *due;
                }
            }
            // Keeps the clock from going backwards should a due time already have passed.
            if (next > clock.now()) {
                clock.set(next);
            }
            run();
            if (next >= until) {
                return;
            }
        }
    }

    FakeListener& listener() {
        if (listeners.empty()) {
            ADD_FAILURE() << "no listener";
        }
        return *listeners.back();
    }

    bool logged(const std::string& line) const {
        // Matches whole lines, not parts of them.
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    LogCapture log;
    // Declared before the queues, which are built with it.
    VirtualClock clock{1000};
    ManualQueue main{clock};
    // The core queue; named for the scripted viewer, whose channel runs on it too.
    ManualQueue queue{clock};
    ManualQueue audioQueue{clock};
    ManualQueue audioIoQueue{clock};
    TempFolder data;
    std::vector<std::pair<std::string, Settings::Value>> stored;
    std::unique_ptr<Settings> settings;
    std::shared_ptr<PairingStore> store;
    std::string pairingService;
    std::string pairingLabel;
    std::shared_ptr<FakeFrameEncoder> encoder = std::make_shared<FakeFrameEncoder>();
    bool failEncoder = false;
    // Neither run() nor advance() drives this pool or waits for it.
    std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(2);
    std::vector<FakeListener*> listeners;
    FakeVirtualDisplays virtualDisplays;
    FakeDisplays displays;
    FakeCapturePermission permission;
    FakeDisplayProfiles profiles;
    std::shared_ptr<FakeCaptureBackend> backend = [] {
        auto made = std::make_shared<FakeCaptureBackend>();
        // Makes the backend keep its lookups for run() to answer, so they complete at a known
        // point.
        made->holdLookups = true;
        return made;
    }();
    std::shared_ptr<FakePointerSource> pointer = std::make_shared<FakePointerSource>();
    std::shared_ptr<FakeSoundTap> tap = std::make_shared<FakeSoundTap>();
    SystemAudio* audio = nullptr;
    // Declared after the parts it borrows by pointer, so the harness lets go of it before those
    // are destroyed.
    std::shared_ptr<HostController> controller;

private:
    std::vector<std::string> arguments_;
};

} // namespace kestrova::test
