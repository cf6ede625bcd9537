/*
 * Tests discovery, pairing and the first frame between a real VessaServer and a real VessaClient.
 * The outer test starts this same program again through the namespace script, and the tests of the
 * inner suite skip themselves anywhere else. DiscoverySession holds both ends, each on its own
 * queue; the tests poll with waitUntil and enter the queue that owns a value before they read it.
 * Host and viewer start separately, so that a test can choose the order.
 */
#include "core/messages/MessageHeader.h"
#include "core/messages/StreamConfig.h"
#include "host/session/VessaServer.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/dnssd/AdvertisedListener.h"
#include "os/dnssd/AvahiBrowser.h"
#include "os/dnssd/NetworkConnections.h"
#include "os/net/InterfaceFacts.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeComputerName.h"
#include "tests/host/session/LoopbackServer.h"
#include "tests/host/session/ScriptedViewer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tests/viewer/client/RecordingDelegate.h"
#include "tests/viewer/client/StreamPayloads.h"
#include "viewer/client/VessaClient.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Discovery for real: the host advertises and the viewer browses through an Avahi daemon that only exists
// inside a private network namespace (tests/os/dnssd/avahi-namespace.sh); the outer test runs this
// program again in there.

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Only the presence of the variable counts; even an empty value means the program is inside.
bool insideNamespace() {
    return std::getenv("KESTROVA_AVAHI_NAMESPACE") != nullptr;
}

// Returns the wait status of std::system, not the exit code: on Linux an exit code of 1 comes back
// as 256. Comparing with 0 still works for success; anything finer needs the wait macros.
int namespaceScript(const std::string& command) {
    return std::system((std::string(KESTROVA_AVAHI_NAMESPACE_SCRIPT) + " " + command).c_str());
}

TEST(ClientDiscovery, RunsInsideAPrivateNetworkNamespace) {
    if (insideNamespace()) {
        GTEST_SKIP() << "this is the namespace already";
    }
    // readlink does not terminate what it writes, so the buffer starts zeroed and the call is
    // offered one byte less than its size.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The filter names the inner suite in full, so this test is not selected again in there. Error
    // output is joined to standard output to keep the messages of the inner run in one stream.
    const int status =
        namespaceScript(std::string("run ") + self + " --gtest_filter='ClientDiscoveryInNamespace.*' 2>&1");
    // WEXITSTATUS means something only after a normal exit, so a run ended by a signal has to stop
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the test inside the namespace failed (output above)";
}

// A host advertising as "Studio Mac" and a viewer that browses, each on a real queue of its own.
class DiscoverySession {
public:
    // Makes the client without starting it. Its key is generated and its settings lie in a
    // temporary folder, so host and viewer begin as strangers and have to pair.
    DiscoverySession() {
        viewerStore = std::make_shared<PairingStore>(X25519PrivateKey::generate().rawRepresentation(), true,
                                                     viewerSettings, "pairedHosts");
        VessaClient::Environment environment;
        environment.clock = &clock;
        environment.crypto = &systemCrypto();
        environment.parallel = &parallel;
        environment.makeConnection = &NetworkConnections::make;
        environment.makeBrowser = AvahiBrowser::maker();
        environment.interfaces = &interfaces;
        net.sync([&] {
            client = VessaClient::make(net, ClientOptions{}, test::makeHello("Desk", test::modernFeatures),
                                       viewerStore, environment);
            client->setDelegate(delegate);
        });
    }

    // Each end is released on the queue it works on, the viewer first. Left to the members' own
    // destruction, both would go on the test's thread.
    ~DiscoverySession() {
        net.sync([&] { client.reset(); });
        core.sync([&] { server.reset(); });
    }

    void startHost() {
        core.sync([&] {
            VessaServer::Environment environment;
            environment.makeListener = [this](std::uint16_t p, const TcpParameters& parameters,
                                              const std::optional<Listener::Service>& service) {
                auto made = std::make_unique<AdvertisedListener>(p, parameters, service);
                port = made->port();
                return made;
            };
            environment.computerName = std::make_shared<test::FakeComputerName>("Studio Mac");
            environment.clock = &clock;
            environment.crypto = &systemCrypto();
            server = VessaServer::make(core, hostStore, 0, true, std::move(environment));
            // The request is only noted, not answered: pairing waits until the test passes the
            // request's id to answerPairing.
            server->onPairingRequest = [this](const VessaServer::PairingRequest& request) {
                requests.push_back(request);
            };
            // The config goes out ahead of the frame, so the viewer knows the stream before a tile
            // of it arrives. Frame id 21 is the mark the test looks for at the other end.
            server->onHello = [this](const Hello&) {
                server->sendToStream(
                    makeMessage(MessageType::config,
                                StreamConfig{640, 360, server->token(), StreamColour::displayP3}.encoded()));
                server->sendToStream(
                    makeMessage(MessageType::frame, test::oneTilePayload(21, TileFormat::bc7, 2)));
            };
            server->start();
        });
    }

    void startViewer() {
        net.sync([&] { client->start(); });
    }

    // Matches a whole line exactly, so the ellipsis character and the host's name have to agree
    // too.
    bool logged(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // As the first member it is built before everything else and destroyed last, so it spans the
    // lives of both ends.
    test::LogCapture log;
    test::TempFolder folder;
    Settings hostSettings{folder / "host.json", Arguments(), [](std::string_view) {}};
    Settings viewerSettings{folder / "viewer.json", Arguments(), [](std::string_view) {}};
    std::shared_ptr<PairingStore> hostStore = std::make_shared<PairingStore>(
        X25519PrivateKey::generate().rawRepresentation(), true, hostSettings, "pairedViewers");
    std::shared_ptr<PairingStore> viewerStore;
    // The environments hold plain pointers to the clock, interfaces and pool. These and the queues
    // are declared before server and client so that they outlive them.
    MonotonicClock clock;
    InterfaceFacts interfaces;
    ThreadPool parallel{2};
    SerialQueue core{"test.core"};
    SerialQueue net{VessaClient::queueName};
    std::atomic<std::uint16_t> port{0};
    std::shared_ptr<VessaServer> server;
    std::vector<VessaServer::PairingRequest> requests; // on core
    std::shared_ptr<test::RecordingDelegate> delegate = std::make_shared<test::RecordingDelegate>();
    std::shared_ptr<VessaClient> client;
};

TEST(ClientDiscoveryInNamespace, TheViewerFindsTheHostOnLoopbackPairsAndDecodesFrames) {
    if (!insideNamespace()) {
        GTEST_SKIP() << "runs inside avahi-namespace.sh only";
    }
    DiscoverySession session;
    session.startHost();
    session.startViewer();

    std::optional<VessaServer::PairingRequest> request;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The request is copied out on core, where the server's callback writes it; afterwards
            // the test's thread can use the copy freely.
            session.core.sync([&] {
                if (!session.requests.empty()) {
                    request = session.requests.front();
                }
            });
            return request.has_value();
        },
        30s));
    EXPECT_TRUE(session.logged("Connecting to Studio Mac over This Mac\u2026"));
    // What the viewer has reported so far, counted on its own queue.
    const auto countOf = [&](const auto& reported) {
        // A frame or code may be appended at any moment, so even the size is read on net.
        std::size_t count = 0;
        session.net.sync([&] { count = reported.size(); });
        return count;
    };
    // The host hears the nonce before its reveal has crossed the connection to the viewer.
    ASSERT_TRUE(test::waitUntil([&] { return countOf(session.delegate->codes) >= 1; }, 30s));
    session.net.sync([&] {
        ASSERT_EQ(session.delegate->codes.size(), 1U);
        EXPECT_EQ(session.delegate->codes[0], request->code) << "the viewer shows the code the host asks for";
        ASSERT_FALSE(session.delegate->states.empty());
        EXPECT_EQ(session.delegate->states[0], ClientState::searching());
        EXPECT_EQ(session.delegate->states[1], ClientState::connecting("Studio Mac", "This Mac"));
    });
    // Approval comes only after the codes on both sides were compared, as a person at the host
    // would do it.
    session.core.sync([&] { session.server->answerPairing(request->id, true); });

    ASSERT_TRUE(test::waitUntil([&] { return countOf(session.delegate->frames) >= 1; }, 30s));
    session.net.sync([&] {
        EXPECT_EQ(session.delegate->frames[0].id, 21U);
        EXPECT_EQ(session.delegate->lastState(), ClientState::streaming("Studio Mac", "This Mac"));
        // The viewer's store started without this key, so finding it shows that pairing was
        // remembered on the viewer's side as well.
        EXPECT_TRUE(session.viewerStore->contains(session.hostStore->publicKey()));
    });
    EXPECT_TRUE(session.logged("Paired with Studio Mac"));
}

TEST(ClientDiscoveryInNamespace, WithTheDaemonStoppedDiscoveryFailsAndIsTriedAgainUntilItRuns) {
    if (!insideNamespace()) {
        GTEST_SKIP() << "runs inside avahi-namespace.sh only";
    }
    // Stopped before the viewer starts, so that its first attempt to browse meets no daemon.
    ASSERT_EQ(namespaceScript("stop-avahi"), 0);
    DiscoverySession session;
    session.startViewer();
    // The failure has to be logged before the daemon returns; otherwise the first attempt might
    // succeed and no retry would be tested.
    ASSERT_TRUE(test::waitUntil(
        [&] { return session.logged("Network discovery failed: Daemon not running Retrying\u2026"); }, 30s));
    ASSERT_EQ(namespaceScript("start-avahi"), 0);
    // The host starts only once the daemon runs again, since its listener advertises through it.
    session.startHost();
    EXPECT_TRUE(
        test::waitUntil([&] { return session.logged("Connecting to Studio Mac over This Mac\u2026"); }, 30s));
    // One searching state belongs to the first attempt and at least one more to the retry, hence 2
    // or more.
    session.net.sync([&] { EXPECT_GE(session.delegate->count<ClientState::Searching>(), 2U); });
}

} // namespace
} // namespace kestrova
