/*
 * Runs a real server and a real client against each other over loopback, from the encrypted
 * connection through one configuration and one frame to the acknowledgement. Server and client
 * each live on their own serial queue, and the test reaches their state through sync() on that
 * queue or through atomics. The server has to be listening before the client is made, because the
 * client is given the port the server ended up with. At the end each side is destroyed on its own
 * queue.
 */
#include "core/messages/MessageHeader.h"
#include "core/messages/StreamConfig.h"
#include "host/session/VessaServer.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/settings/Settings.h"
#include "tests/host/session/LoopbackServer.h"
#include "tests/host/session/ScriptedViewer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tests/viewer/client/LoopbackClient.h"
#include "tests/viewer/client/StreamPayloads.h"
#include "viewer/client/VessaClient.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

// The client and the server over real loopback sockets, each on a real queue of its own.

namespace kestrova {
namespace {

using namespace std::chrono_literals;

TEST(VessaClientOverLoopback, APairedViewerSecuresStreamsAndAcknowledges) {
    test::LogCapture log;
    test::TempFolder folder;
    Settings hostSettings{folder / "host.json", Arguments(), [](std::string_view) {}};
    Settings viewerSettings{folder / "viewer.json", Arguments(), [](std::string_view) {}};
    auto hostStore = std::make_shared<PairingStore>(X25519PrivateKey::generate().rawRepresentation(), true,
                                                    hostSettings, "pairedViewers");
    auto viewerStore = std::make_shared<PairingStore>(X25519PrivateKey::generate().rawRepresentation(), true,
                                                      viewerSettings, "pairedHosts");
    // Each store gets the other's public key before anything connects, so both sides already trust
    // each other and no pairing takes place.
    hostStore->add(viewerStore->publicKey(), "Desk");
    viewerStore->add(hostStore->publicKey(), "Studio");

    MonotonicClock clock;
    SerialQueue core{"test.core"};
    SerialQueue net{VessaClient::queueName};
    // Zero means "not listening yet". It is atomic because the test's thread polls it while the
    // server's queue may be setting it.
    std::atomic<std::uint16_t> port{0};
    std::shared_ptr<VessaServer> server;
    std::atomic<int> acks{0};
    core.sync([&] {
        server = VessaServer::make(core, hostStore, 0, false, test::loopbackServerEnvironment(port, clock));
        // The reply to the viewer's hello is the whole stream: a configuration carrying the
        // server's token, then a frame with one tile, number 5. The configuration goes first
        // because a frame before it is an error for the client.
        server->onHello = [&](const Hello&) {
            server->sendToStream(
                makeMessage(MessageType::config,
                            StreamConfig{256, 128, server->token(), StreamColour::native}.encoded()));
            server->sendToStream(
                makeMessage(MessageType::frame, test::oneTilePayload(11, TileFormat::bc7, 5)));
        };
        server->onAck = [&](std::uint32_t) { ++acks; };
        server->start();
    });
    ASSERT_TRUE(test::waitUntil([&] { return port.load() != 0; }, 20s));

    test::LoopbackClient viewer(net, clock, port.load(), viewerStore);
    auto& delegate = viewer.delegate;
    auto& client = viewer.client;

    const auto received = [&] {
        std::size_t count = 0;
        // The delegate's frames are filled on the client's queue, so they are counted there too.
        net.sync([&] { count = delegate->frames.size(); });
        return count;
    };
    ASSERT_TRUE(test::waitUntil([&] { return received() == 1; }, 20s));
    net.sync([&] {
        EXPECT_EQ(delegate->frames[0].id, 11U);
        EXPECT_EQ(delegate->frames[0].tiles, std::vector<std::uint32_t>{5});
        EXPECT_EQ(delegate->lastState(), ClientState::streaming("127.0.0.1", "This Mac"));
        EXPECT_EQ(viewer.browsers.count(), 0U);
        // Buffers go back to the pool they came from once drawn.
        client->pool().give(std::move(delegate->frames[0].buffer));
    });
    // Acknowledges the frame drawn above; the server's counter proves that the message made the
    // way back.
    client->acknowledge({11});
    EXPECT_TRUE(test::waitUntil([&] { return acks.load() == 1; }, 20s));
    const std::string fingerprint = PairingCode::fingerprint(hostStore->publicKey());
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Encrypted connection to 127.0.0.1 (host key " + fingerprint + ", paired)"),
              lines.end());

    // The client goes first, on its own queue, so that no callback of its can be running while it
    // is destroyed.
    net.sync([&] { client.reset(); });
    core.sync([&] { server.reset(); });
}

} // namespace
} // namespace kestrova
