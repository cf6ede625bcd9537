#pragma once

#include "core/pairing/PairingStore.h"
#include "host/controller/HostController.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeCapturePermission.h"
#include "tests/fakes/FakeDisplayProfiles.h"
#include "tests/fakes/FakeSoundTap.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

// What every whole host in a test's process is made of: its queues, pool, settings, a pairing store that
// already knows one viewer, and a server on a free loopback port that is never advertised. The caller
// adds the display, capture and pointer layers. The host runs on a core queue of ours so that its end can
// be awaited: the last task holding the controller may still run when the test lets go of it, and the
// controller must be gone before the queues, stand-ins and X server it uses.
class HostParts {
public:
    struct Pairing {
        X25519PrivateKey identity = X25519PrivateKey::generate();
        std::vector<std::uint8_t> viewerKey; // 32 bytes
        std::string viewerName = "Desk";
    };

    HostParts() = default;
    ~HostParts();
    HostParts(const HostParts&) = delete;
    HostParts& operator=(const HostParts&) = delete;

    // Settings in `folder` (Studio refines soon after a still picture), "-key value" `arguments` over them.
    HostController::Deps deps(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                              Pairing pairing);
    // Makes and starts the controller, then waits (within a generous limit) for its port; 0 if none came.
    void start(HostController::Deps deps);
    // Lets go of the controller and returns once it is destroyed.
    void release();

    MonotonicClock clock;
    SerialQueue main{"test.host.main"};
    SerialQueue core{"test.host.core"};
    SerialQueue worker{"test.host.encode"};
    std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(2);
    std::unique_ptr<Settings> settings;
    std::shared_ptr<PairingStore> store;
    std::atomic<std::uint16_t> port{0};
    FakeCapturePermission permission;
    FakeDisplayProfiles profiles;
    std::shared_ptr<FakeSoundTap> tap = std::make_shared<FakeSoundTap>();
    std::shared_ptr<HostController> controller;

private:
    Pairing pairing_;
};

} // namespace kestrova::test
