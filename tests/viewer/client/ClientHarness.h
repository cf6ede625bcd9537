#pragma once

#include "core/messages/MessageHeader.h"
#include "core/messages/StreamConfig.h"
#include "core/pairing/PairingStore.h"
#include "os/dispatch/ThreadPool.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeInterfaceKinds.h"
#include "tests/fakes/FakeServiceBrowser.h"
#include "tests/fakes/MemoryConnection.h"
#include "tests/fakes/RecordingConnection.h"
#include "tests/host/session/ScriptedViewer.h"
#include "tests/host/session/ServerHarness.h"
#include "tests/viewer/client/RecordingDelegate.h"
#include "tests/viewer/client/ScriptedHost.h"
#include "viewer/client/VessaClient.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

// A viewer whose name an interface kind table knows.
inline NetworkInterface interfaceOf(const std::string& name, InterfaceType type, bool thunderbolt = false) {
    return NetworkInterface{name, 0, type, thunderbolt};
}

inline BrowseResult serviceResult(const std::string& name, std::vector<NetworkInterface> interfaces) {
    return BrowseResult{ServiceInstance{name, "_imacvessa._tcp", "local"}, std::move(interfaces)};
}

// The session client on a ManualQueue and virtual time, beside the project's real server on the same queue
// (the host the client meets unless a test makes it meet a scripted one), with everything the client
// reports written down.
class ClientHarness {
public:
    static constexpr ViewerFeatures defaultFeatures{ViewerFeatures::secure, ViewerFeatures::goodbye,
                                                    ViewerFeatures::heartbeat, ViewerFeatures::colourProfile};

    explicit ClientHarness(ClientOptions options = {}, ViewerFeatures features = defaultFeatures) {
        server.start();
        server.server->onHello = [this](const Hello& hello) {
            hellos.push_back(hello);
            if (sendsConfig) {
                sendConfig();
            }
        };
        makeConnection = [this](const NetworkTarget&, const TcpParameters&) { return toServer(); };
        VessaClient::Environment environment;
        environment.clock = &server.clock;
        environment.crypto = &systemCrypto();
        environment.parallel = &parallel;
        environment.makeConnection = [this](const NetworkTarget& target, const TcpParameters& asked) {
            targets.push_back(target);
            parameters.push_back(asked);
            auto made = std::make_shared<RecordingConnection>(makeConnection(target, asked));
            connections.push_back(made);
            return made;
        };
        environment.makeBrowser = browsers.maker();
        environment.interfaces = &kinds;
        environment.giveBackMemory = [this] {
            ++memoryGivenBack;
            if (onGiveBackMemory) {
                onGiveBackMemory();
            }
        };
        client = VessaClient::make(server.queue, std::move(options), makeHello("Desk", features), store,
                                   std::move(environment));
        client->setDelegate(delegate);
    }

    ~ClientHarness() {
        client.reset();
        server.run();
    }

    // Each side holds the other's key, as after an earlier pairing.
    void pairBoth() {
        server.store->add(store->publicKey(), "Desk");
        store->add(server.store->publicKey(), "Studio");
    }

    std::shared_ptr<Connection> toServer() {
        auto [hostEnd, viewerEnd] = MemoryConnection::makePair();
        server.listener().onNewConnection(hostEnd);
        return viewerEnd;
    }

    // Connections go to a host played by the test; cursor channels (made to the main connection's remote
    // end, "memory" for in-memory connections) to its cursor end.
    void useScriptedHost(ScriptedHost& host, ScriptedCursorEnd& cursor) {
        makeConnection = [&host, &cursor](const NetworkTarget& target,
                                          const TcpParameters&) -> std::shared_ptr<Connection> {
            const auto* endpoint = std::get_if<Endpoint>(&target);
            if (endpoint && endpoint->host == "memory") {
                return cursor.accept(*host.keys);
            }
            return host.accept();
        };
    }

    // What the host's controller would send when a viewer becomes its streaming peer.
    void sendConfig(int width = 1920, int height = 1080, std::size_t padTo = 0) {
        StreamConfig config{width, height, server.server->token(), StreamColour::displayP3};
        std::vector<std::uint8_t> payload = config.encoded();
        if (payload.size() < padTo) {
            payload.resize(padTo);
        }
        server.server->sendToStream(makeMessage(MessageType::config, payload));
    }

    // Starts the client on a fixed host (or lets it browse) and runs what is due.
    void start() {
        client->start();
        run();
    }

    // Browsing found `results` on the newest browser.
    void found(std::vector<BrowseResult> results) {
        browsers.last()->publish(std::move(results));
        run();
    }

    void run() { server.run(); }
    void advance(double seconds) { server.advance(seconds); }

    bool logged(const std::string& line) const { return server.logged(line); }
    bool loggedStarting(const std::string& prefix) const {
        const auto lines = server.log.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    }
    bool loggedContaining(const std::string& part) const {
        const auto lines = server.log.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    RecordingConnection& mainConnection() { return *connections.front(); }

    ServerHarness server;
    Settings viewerSettings{server.folder / "viewer.json", Arguments(), [](std::string_view) {}};
    std::shared_ptr<PairingStore> store = std::make_shared<PairingStore>(
        X25519PrivateKey::generate().rawRepresentation(), true, viewerSettings, "pairedHosts");
    ThreadPool parallel{1};
    FakeInterfaceKinds kinds;
    FakeBrowsers browsers;
    std::function<std::shared_ptr<Connection>(const NetworkTarget&, const TcpParameters&)> makeConnection;
    std::vector<NetworkTarget> targets;
    std::vector<TcpParameters> parameters;
    std::vector<std::shared_ptr<RecordingConnection>> connections;
    std::vector<Hello> hellos;
    bool sendsConfig = true;
    // Stands in for handing memory back to the system.
    int memoryGivenBack = 0;
    std::function<void()> onGiveBackMemory;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VessaClient> client;
};

} // namespace kestrova::test
