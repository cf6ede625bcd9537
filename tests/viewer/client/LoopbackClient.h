#pragma once

#include "os/crypto/Crypto.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/dnssd/NetworkConnections.h"
#include "tests/fakes/FakeInterfaceKinds.h"
#include "tests/fakes/FakeServiceBrowser.h"
#include "tests/host/session/ScriptedViewer.h"
#include "tests/viewer/client/RecordingDelegate.h"
#include "viewer/client/VessaClient.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestrova::test {

// The client on the test's queue, started straight at a host on loopback over real sockets; stand-ins only
// for the browsers (none is asked for) and the interface kinds. Touch `client` and `delegate` on `queue`.
class LoopbackClient {
public:
    LoopbackClient(SerialQueue& queue, Clock& clock, std::uint16_t port, std::shared_ptr<PairingStore> store,
                   int threads = 2)
        : queue_(queue), parallel_(threads) {
        VessaClient::Environment environment;
        environment.clock = &clock;
        environment.crypto = &systemCrypto();
        environment.parallel = &parallel_;
        environment.makeConnection = &NetworkConnections::make;
        environment.makeBrowser = browsers.maker();
        environment.interfaces = &kinds_;
        queue_.sync([&] {
            client = VessaClient::make(queue_, ClientOptions{std::string("127.0.0.1"), port},
                                       makeHello("Desk", modernFeatures), std::move(store), environment);
            client->setDelegate(delegate);
            client->start();
        });
    }
    ~LoopbackClient() {
        queue_.sync([&] { client.reset(); });
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    FakeBrowsers browsers;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VessaClient> client;

private:
    SerialQueue& queue_;
    ThreadPool parallel_;
    FakeInterfaceKinds kinds_;
};

} // namespace kestrova::test
