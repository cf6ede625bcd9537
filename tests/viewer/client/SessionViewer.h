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
#include <optional>

namespace kestrova::test {

// This project's session client as an iMac would run it, with a pairing store of its own (in `folder`, empty
// until the test adds a host): it goes straight to a host on loopback at `port`, or without one finds the
// host by DNS-SD. On its own queue; it goes with the object.
class SessionViewer {
public:
    explicit SessionViewer(const std::filesystem::path& folder,
                           std::optional<std::uint16_t> port = std::nullopt);
    ~SessionViewer();
    SessionViewer(const SessionViewer&) = delete;
    SessionViewer& operator=(const SessionViewer&) = delete;

    void start();
    // How many pairing codes the host has made it show so far.
    std::size_t codesShown();

    // What `reading` returns when run on the client's queue, where the delegate is written.
    template <typename Read>
    auto read(Read reading) {
        decltype(reading()) value{};
        queue.sync([&] { value = reading(); });
        return value;
    }

    std::shared_ptr<PairingStore> store;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    SerialQueue queue{VessaClient::queueName};
    std::shared_ptr<VessaClient> client;

private:
    Settings settings_;
    MonotonicClock clock_;
    InterfaceFacts interfaces_;
    ThreadPool parallel_{2};
    std::optional<std::uint16_t> port_;
};

} // namespace kestrova::test
