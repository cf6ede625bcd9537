#pragma once

#include "host/session/VessaServer.h"
#include "os/crypto/Crypto.h"
#include "os/dnssd/AdvertisedListener.h"
#include "tests/host/session/ServerHarness.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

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

} // namespace kestrova::test
