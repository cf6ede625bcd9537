/*
 * Runs the real server against fakes for its listener, clock, queue and computer name, so that a
 * test decides when anything happens. The constructor wires each server callback to a list or
 * counter, and start() then brings the server up. After that a test hands connections to
 * listener(), lets the queue work with run() or advance(), and reads the lists or the captured
 * log. Nothing is cleared between steps, so tests compare sizes before and after.
 */
#pragma once

#include "core/pairing/PairingStore.h"
#include "host/session/VessaServer.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeComputerName.h"
#include "tests/fakes/FakeListener.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::test {

// The server on a ManualQueue and virtual time, with everything it reports written down.
class ServerHarness {
public:
    explicit ServerHarness(bool advertise = false, std::uint16_t port = 47810) {
        VessaServer::Environment environment;
        environment.makeListener = [this](std::uint16_t p, const TcpParameters& parameters,
                                          const std::optional<Listener::Service>& service) {
            // Each failure is used up by one attempt: with listenFailures at 2, the first two
            // calls throw "address in use" and the third gets a listener.
            if (listenFailures > 0) {
                --listenFailures;
                throw NetworkError(std::make_error_code(std::errc::address_in_use));
            }
            auto made = std::make_unique<FakeListener>();
            made->port = p;
            made->parameters = parameters;
            made->service = service;
            // The server owns the listener; the list keeps a plain pointer, good only for as long
            // as the server holds on to it.
            listeners.push_back(made.get());
            return made;
        };
        environment.computerName = computerName;
        environment.clock = &clock;
        environment.crypto = &systemCrypto();
        environment.giveBackMemory = [this] { ++memoryGivenBack; };
        // Read at each call, so a test can change ownNetworks after the harness is built.
        environment.ownNetworks = [this] { return ownNetworks; };
        server = VessaServer::make(queue, store, port, advertise, std::move(environment));
        // The callbacks are set here, before start(), so that nothing the server reports while
        // starting is missed.
        server->onHello = [this](const Hello& hello) { hellos.push_back(hello); };
        server->onAck = [this](std::uint32_t id) { acks.push_back(id); };
        server->onDisconnect = [this] { ++disconnects; };
        server->onError = [this](const std::string& text) { errors.push_back(text); };
        server->onPairingRequest = [this](const VessaServer::PairingRequest& request) {
            requests.push_back(request);
        };
        server->onPairingCancelled = [this](int id) { cancelled.push_back(id); };
        server->onNotice = [this](const std::optional<std::string>& text) { notices.push_back(text); };
        server->onViewerStats = [this](const ViewerStats& stats) { viewerStats.push_back(stats); };
        server->onColourProfile = [this](const std::vector<std::uint8_t>& icc) { profiles.push_back(icc); };
    }

    void start() {
        server->start();
        // Work that start() puts on the queue is done by the time this returns.
        queue.runDue();
    }

    // The newest listener, which matters once the server has made another in place of an earlier
    // one.
    FakeListener& listener() {
        if (listeners.empty()) {
            ADD_FAILURE() << "no listener";
        }
        return *listeners.back();
    }

    void run() { queue.runDue(); }
    void advance(double seconds) { queue.advance(seconds); }

    bool logged(const std::string& line) const {
        const auto lines = log.lines();
        // The whole line has to match; linesStartingWith() is for lines whose ending varies.
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::size_t linesStartingWith(const std::string& start) const {
        const auto lines = log.lines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); }));
    }

    LogCapture log;
    // The order of these members matters: the queue is built on the clock, the settings on the
    // folder and the store on the settings. The server comes after them all, so it is destroyed
    // before what it uses.
    VirtualClock clock{1000};
    ManualQueue queue{clock};
    TempFolder folder;
    Settings settings{folder / "settings.json", Arguments(), [](std::string_view) {}};
    // Each harness generates its own host key, so two of them never share an identity.
    std::shared_ptr<PairingStore> store = std::make_shared<PairingStore>(
        X25519PrivateKey::generate().rawRepresentation(), true, settings, "pairedViewers");
    std::shared_ptr<FakeComputerName> computerName = std::make_shared<FakeComputerName>();
    int listenFailures = 0;
    // The networks of the host's own IPv6 addresses, as the interfaces would give them.
    std::vector<std::string> ownNetworks;
    std::vector<FakeListener*> listeners;
    std::shared_ptr<VessaServer> server;

    std::vector<Hello> hellos;
    std::vector<std::uint32_t> acks;
    int disconnects = 0;
    std::vector<std::string> errors;
    std::vector<VessaServer::PairingRequest> requests;
    std::vector<int> cancelled;
    std::vector<std::optional<std::string>> notices;
    std::vector<ViewerStats> viewerStats;
    std::vector<std::vector<std::uint8_t>> profiles;
    // Times the server asked for its free memory to go back to the system.
    int memoryGivenBack = 0;
};

} // namespace kestrova::test
