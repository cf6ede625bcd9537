#pragma once

#include "host/session/VessaServer.h"
#include "os/crypto/Crypto.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dnssd/AdvertisedListener.h"
#include "os/settings/Settings.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/host/session/ServerHarness.h"
#include "tests/support/TempFolder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova::test {

// What a server needs to listen for real, on loopback only and unadvertised, named "Studio". Port 0 picks
// a free port; `boundPort` says which once the listener has bound.
inline VessaServer::Environment loopbackServerEnvironment(std::atomic<std::uint16_t>& boundPort,
                                                          Clock& clock) {
    VessaServer::Environment environment;
    environment.makeListener = [&boundPort](std::uint16_t port, const TcpParameters& parameters,
                                            const std::optional<Listener::Service>& service) {
        auto made =
            std::make_unique<AdvertisedListener>(port, parameters, service, TcpListener::Scope::loopback);
        boundPort = made->port();
        return made;
    };
    environment.computerName = std::make_shared<FakeComputerName>();
    environment.clock = &clock;
    environment.crypto = &systemCrypto();
    return environment;
}

// Polls until `done` holds; the limit only keeps a broken build from hanging, nothing is timed.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The far end of a plain socket has closed (end of stream) within a generous bound.
inline bool endsSoon(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 20000) != 1) {
        return false;
    }
    std::uint8_t byte = 0;
    return ::recv(fd, &byte, 1, 0) == 0;
}

// A server listening for real on loopback, on a core queue of its own, with a pairing store of its own and
// a clock the test moves.
class LoopbackServerTest : public ::testing::Test {
protected:
    // Makes the server, lets `configure` set its callbacks (on the core queue, before it starts), starts it
    // and waits until it listens.
    void startServer(const std::function<void(VessaServer&)>& configure) {
        core.sync([&] {
            server = VessaServer::make(core, store, 0, false, loopbackServerEnvironment(boundPort, clock));
            configure(*server);
            server->start();
        });
        ASSERT_TRUE(waitUntil([this] { return boundPort != 0; }, std::chrono::seconds(30)));
    }

    void TearDown() override {
        core.sync([this] { server.reset(); });
    }

    std::size_t connections() {
        std::size_t count = 0;
        core.sync([&] { count = server->connectionCount(); });
        return count;
    }

    TempFolder folder;
    Settings settings{folder / "settings.json", Arguments(), [](std::string_view) {}};
    std::shared_ptr<PairingStore> store = std::make_shared<PairingStore>(
        X25519PrivateKey::generate().rawRepresentation(), true, settings, "pairedViewers");
    VirtualClock clock{1000};
    SerialQueue core{"test.core"};
    std::shared_ptr<VessaServer> server;
    std::atomic<std::uint16_t> boundPort{0};
};

} // namespace kestrova::test
