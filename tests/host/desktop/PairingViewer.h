#pragma once

#include "core/pairing/PairingStore.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/net/InterfaceFacts.h"
#include "os/settings/Settings.h"
#include "tests/viewer/client/RecordingDelegate.h"
#include "viewer/client/VessaClient.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace kestrova::test {

// This project's session client as an iMac that was never paired: it goes straight to a host on loopback
// at a port, so the host asks its user to pair. On its own queue; it goes with the object.
class PairingViewer {
public:
    PairingViewer(const std::filesystem::path& folder, std::uint16_t port);
    ~PairingViewer();
    PairingViewer(const PairingViewer&) = delete;
    PairingViewer& operator=(const PairingViewer&) = delete;

    void start();
    // How many pairing codes the host has made it show so far.
    std::size_t codesShown();

    // A free TCP port on loopback, for a host told to listen there.
    static std::uint16_t freePort();

private:
    Settings settings_;
    std::shared_ptr<PairingStore> store_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    MonotonicClock clock_;
    InterfaceFacts interfaces_;
    ThreadPool parallel_{2};
    std::uint16_t port_;
    SerialQueue queue_{VessaClient::queueName};
    std::shared_ptr<VessaClient> client_;
};

} // namespace kestrova::test
