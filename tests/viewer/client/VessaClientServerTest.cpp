/*
 * Drives the client and the host through whole conversations: opening, pairing, streaming,
 * acknowledging, reporting, pausing and being refused. Each test builds a harness, sets up what
 * must be there before the first connection, and calls start(). It then acts on one side and uses
 * run() or advance() to let the other side react. What happened is read back from recorded lists:
 * bytes per connection, delegate calls, log lines and what the server received. Those lists keep
 * growing, so checks of a later step compare with a count taken before it.
 */
#include "core/crypto/PairingCode.h"
#include "core/messages/CursorState.h"
#include "core/messages/MessageHeader.h"
#include "tests/fakes/TrickleConnection.h"
#include "tests/viewer/client/ClientHarness.h"
#include "tests/viewer/client/StreamPayloads.h"

#include <algorithm>

#include <gtest/gtest.h>

// The client against the project's own server, on one manual queue and virtual time.

namespace kestrova {
namespace {

using test::ClientHarness;

// The state and log texts expected below carry this name wherever the viewer is already paired.
ClientOptions fixedHost() {
    return ClientOptions{std::string("Studio"), Vessa::defaultPort};
}

TEST(VessaClientWithServer, APairedViewerSecuresItsConnectionAndStreams) {
    ClientHarness harness(fixedHost());
    harness.pairBoth();
    harness.start();

    // The opening: the 65-byte offer in the clear, before anything else.
    const auto& first = harness.mainConnection().sends.front();
    // An 8-byte header and the 65-byte offer make 73 bytes. Byte 0 of the header is the message
    // type and byte 1 holds the flags, and the size is asserted first because both are indexed
    // next.
    ASSERT_EQ(first.size(), 8U + 65U);
    EXPECT_EQ(first[0], static_cast<std::uint8_t>(MessageType::handshake));
    EXPECT_EQ(first[1] & Vessa::sealedFlag, 0);
    // Everything after it is sealed.
    for (std::size_t i = 1; i < harness.mainConnection().sends.size(); ++i) {
        // Only the first header of each send is looked at; one send may carry several messages, as
        // the acknowledgement test shows.
        EXPECT_EQ(harness.mainConnection().sends[i][1] & Vessa::sealedFlag, Vessa::sealedFlag);
    }
    const std::string fingerprint = PairingCode::fingerprint(harness.server.store->publicKey());
    EXPECT_TRUE(harness.logged("Encrypted connection to Studio (host key " + fingerprint + ", paired)"));
    ASSERT_EQ(harness.hellos.size(), 1U);
    EXPECT_EQ(harness.hellos[0].name, "Desk");

    ASSERT_EQ(harness.delegate->configs.size(), 1U);
    EXPECT_EQ(harness.delegate->configs[0].width, 1920);
    EXPECT_EQ(harness.delegate->connectedNames[0], "Studio");
    // The whole list is compared, so a paired viewer must reach streaming without passing through
    // a pairing state.
    EXPECT_EQ(harness.delegate->stateTexts(),
              (std::vector<std::string>{"connecting(Studio)", "streaming(Studio, This Mac)"}));
    EXPECT_TRUE(harness.logged("Streaming 1920x1080 from Studio"));
    EXPECT_TRUE(harness.logged("Connecting to Studio\u2026"));

    // The cursor channel opened and the host took it: pointer messages arrive over it.
    EXPECT_EQ(harness.connections.size(), 2U);
    harness.server.server->sendRealtime(CursorState{10, 20, true}.message());
    harness.run();
    ASSERT_EQ(harness.delegate->cursors.size(), 1U);
    EXPECT_EQ(harness.delegate->cursors[0], (CursorState{10, 20, true}));
    // Connection 0 is the main one and 1 the cursor channel, in the order they were opened.
    EXPECT_EQ(harness.connections[1]->sends.front()[1] & Vessa::sealedFlag, 0) << "the cursor hello is plain";

    // A frame is decoded into a pooled buffer and handed on.
    harness.server.server->sendToStream(
        makeMessage(MessageType::frame, test::oneTilePayload(7, TileFormat::bc7, 3)));
    harness.run();
    ASSERT_EQ(harness.delegate->frames.size(), 1U);
    // The id 7 and the tile index 3 are the arguments given to oneTilePayload above.
    EXPECT_EQ(harness.delegate->frames[0].id, 7U);
    EXPECT_EQ(harness.delegate->frames[0].tiles, std::vector<std::uint32_t>{3});
    EXPECT_FALSE(harness.delegate->frames[0].buffer->exact);
}

TEST(VessaClientWithServer, ATrustedConnectionTakesAMessageAboveTheUntrustedLimit) {
    ClientHarness harness(fixedHost());
    harness.pairBoth();
    // Keeps the harness from sending its own configuration, so the single one counted below can
    // only be the large one sent by hand.
    harness.sendsConfig = false;
    harness.start();
    harness.sendConfig(1280, 720, 1 << 20);
    harness.run();
    ASSERT_EQ(harness.delegate->configs.size(), 1U);
    EXPECT_EQ(harness.delegate->configs[0].width, 1280);
    // A client still holding the connection to the untrusted limit would give it up over this
    // message, so the absence of a Lost state matters as much as the configuration.
    EXPECT_EQ(harness.delegate->count<ClientState::Lost>(), 0U);
}

// Over a slow link an update takes longer than the liveness limit, and the host's pings wait behind it:
// the bytes still arriving show that the host is there. One that stops sending in the middle is not.
TEST(VessaClientWithServer, AnUntrustedHostSendingItsUpdateOverASlowLinkIsKeptWhileItsBytesArrive) {
    struct Case {
        const char* name;
        bool hostGoesQuiet;
    };
    // 2 MiB in parts of 64 KiB is 32 parts, and 32 parts at 0.25 s each give the eight seconds.
    const std::vector<std::uint8_t> zip(std::size_t{2} << 20, 0x5A);
    // 64 KiB every quarter of a second: the update takes about eight seconds.
    const std::size_t partBytes = std::size_t{64} << 10;
    const double partInterval = 0.25;
    for (const Case c :
         {Case{"bytes keep arriving", false}, Case{"the host goes quiet in the middle", true}}) {
        SCOPED_TRACE(c.name);
        // pairBoth() is left out on purpose: the connection stays untrusted, and the update must
        // still get through.
        ClientHarness harness(fixedHost(),
                              ClientHarness::defaultFeatures.unionWith(ViewerFeatures::selfUpdate));
        harness.server.server->setViewerUpdate(ViewerUpdate{200, zip});
        std::shared_ptr<test::TrickleConnection> link;
        // Only the host's end is wrapped, so what the host sends is slowed while the viewer holds
        // the plain end. The link is kept outside the lambda so that the loop below can stop it,
        // and it names the newest connection if the client connects again.
        harness.makeConnection = [&](const NetworkTarget&,
                                     const TcpParameters&) -> std::shared_ptr<Connection> {
            auto [hostEnd, viewerEnd] = MemoryConnection::makePair();
            link = std::make_shared<test::TrickleConnection>(hostEnd, partBytes, partInterval);
            harness.server.listener().onNewConnection(link);
            return viewerEnd;
        };
        harness.start();
        // Twelve seconds leave room beyond the eight the update needs, and nine seconds of silence
        // in the quiet case. A step of 0.25 is exact in binary, so the comparison with 3 does not
        // drift.
        for (double elapsed = 0; elapsed < 12; elapsed += partInterval) {
            if (c.hostGoesQuiet && elapsed >= 3) {
                // Set again on each step, so that a link made by a reconnect goes quiet as well.
                // By the third second 12 of the 32 parts have had their turn, which puts the
                // silence in the middle of the update.
                link->flowing = false;
            }
            harness.advance(partInterval);
        }
        if (c.hostGoesQuiet) {
            EXPECT_TRUE(harness.delegate->updates.empty());
            const auto& states = harness.delegate->states;
            // The whole history is searched rather than the last state, because a client that
            // tries again adds states after the loss.
            EXPECT_NE(std::find(states.begin(), states.end(),
                                ClientState::lost("Studio", "The host stopped responding")),
                      states.end());
            continue;
        }
        EXPECT_EQ(harness.delegate->count<ClientState::Lost>(), 0U);
        ASSERT_EQ(harness.delegate->updates.size(), 1U);
        EXPECT_EQ(harness.delegate->updates[0].first, 200U);
        EXPECT_EQ(harness.delegate->updates[0].second, zip);
    }
}

TEST(VessaClientWithServer, ThreeTakenFramesAreAcknowledgedInOneSend) {
    ClientHarness harness(fixedHost());
    harness.pairBoth();
    harness.start();
    // The opening has already been sent, so the test counts from here.
    const std::size_t sendsBefore = harness.mainConnection().sends.size();
    // No frames with these ids were sent in this test: the client passes on the ids it is given.
    harness.client->acknowledge({4, 5, 6});
    harness.run();
    ASSERT_EQ(harness.mainConnection().sends.size(), sendsBefore + 1);
    // Three sealed 12-byte acknowledgements: each 8 header bytes, 4 + 16 sealed payload bytes.
    EXPECT_EQ(harness.mainConnection().sends.back().size(), 3U * (8U + 4U + 16U));
    EXPECT_EQ(harness.server.acks, (std::vector<std::uint32_t>{4, 5, 6}));

    harness.client->acknowledge({});
    harness.run();
    EXPECT_EQ(harness.mainConnection().sends.size(), sendsBefore + 1)
        << "nothing to acknowledge, nothing sent";
}

TEST(VessaClientWithServer, StatisticsGoOutEveryTwoSecondsOnlyWhileStreaming) {
    ClientHarness harness(fixedHost());
    harness.pairBoth();
    harness.sendsConfig = false;
    harness.start();
    // Well over two intervals pass with a secured connection but no configuration, which shows
    // that connecting alone does not start the reports.
    harness.advance(5);
    EXPECT_TRUE(harness.server.viewerStats.empty()) << "no report before a configuration";
    EXPECT_TRUE(harness.delegate->stats.empty());

    harness.sendConfig();
    harness.run();
    harness.server.server->sendToStream(
        makeMessage(MessageType::frame, test::oneTilePayload(1, TileFormat::bc7)));
    harness.run();
    harness.advance(1);
    EXPECT_TRUE(harness.server.viewerStats.empty()) << "one second after the configuration";
    harness.advance(1);
    ASSERT_EQ(harness.server.viewerStats.size(), 1U);
    EXPECT_EQ(harness.server.viewerStats[0].frames, 1);
    // The report tells the span it really covers, which may be a little over the interval, hence a
    // lower bound.
    EXPECT_GE(harness.server.viewerStats[0].seconds, 2.0F);
    ASSERT_EQ(harness.delegate->stats.size(), 1U);
    harness.advance(1);
    EXPECT_EQ(harness.server.viewerStats.size(), 1U);
    harness.advance(1);
    EXPECT_EQ(harness.server.viewerStats.size(), 2U);
    // Each report counts from the one before: the single frame was in the first, so the second has
    // none.
    EXPECT_EQ(harness.server.viewerStats[1].frames, 0);
}

TEST(VessaClientWithServer, APausedHostKeepsTheConnectionAndTheNextConfigurationReopensTheCursorChannel) {
    ClientHarness harness(fixedHost());
    harness.pairBoth();
    harness.start();
    harness.client->setColourProfile(test::wireProfile());
    harness.run();
    ASSERT_EQ(harness.server.profiles.size(), 1U);
    // The main connection and the first cursor channel; the count of 3 further down is measured
    // against this.
    ASSERT_EQ(harness.connections.size(), 2U);

    harness.server.server->pause();
    harness.run();
    EXPECT_EQ(harness.delegate->lastState(), ClientState::stopped("Studio", Goodbye::Reason::paused));
    EXPECT_TRUE(harness.logged("Studio stopped the picture: paused"));
    EXPECT_TRUE(harness.delegate->disconnects.empty()) << "the connection stays";

    // Stopped: a frame now is bad data until the next configuration.
    harness.server.server->resume();
    harness.run();
    // Resuming brings the stream back over the same main connection, with no new connecting state
    // at the end.
    EXPECT_EQ(harness.delegate->lastState(), ClientState::streaming("Studio", "This Mac"));
    EXPECT_EQ(harness.connections.size(), 3U) << "a new cursor channel";
    harness.server.server->sendRealtime(CursorState{1, 2, true}.message());
    harness.run();
    // Exactly one cursor shows that the new channel works and that the message did not also come
    // through the old one.
    EXPECT_EQ(harness.delegate->cursors.size(), 1U);
    EXPECT_EQ(harness.server.profiles.size(), 1U) << "the profile goes once per connection";
    EXPECT_TRUE(harness.delegate->disconnects.empty());
}

TEST(VessaClientWithServer, AnUnknownViewerPairsWithTheCodeTheHostShows) {
    ClientHarness harness(fixedHost());
    // Without pairBoth() neither side knows the other, so the start ends in a pairing request
    // instead of a stream.
    harness.start();
    const std::string fingerprint = PairingCode::fingerprint(harness.server.store->publicKey());
    EXPECT_TRUE(
        harness.logged("Encrypted connection to Studio (host key " + fingerprint + ", not paired yet)"));
    ASSERT_EQ(harness.server.requests.size(), 1U);
    ASSERT_EQ(harness.delegate->codes.size(), 1U);
    // The person compares the two screens, so the code shown by the viewer must equal the one in
    // the host's request.
    EXPECT_EQ(harness.delegate->codes[0], harness.server.requests[0].code);
    EXPECT_EQ(harness.delegate->lastState(), ClientState::pairing(harness.delegate->pairingNames[0]));
    EXPECT_FALSE(harness.loggedContaining(harness.delegate->codes[0])) << "the code is never logged";

    harness.server.server->answerPairing(harness.server.requests[0].id, true);
    harness.run();
    const std::string hostName = harness.client->hostName();
    EXPECT_TRUE(harness.logged("Paired with " + hostName));
    // The viewer has to remember the host's key, or the next connection would ask for a code
    // again.
    EXPECT_TRUE(harness.store->contains(harness.server.store->publicKey()));
    EXPECT_EQ(harness.delegate->stateTexts().back(), "streaming(" + hostName + ", This Mac)");
    // Paired is only a state on the way: streaming follows within the same run, so it is looked up
    // in the history.
    EXPECT_NE(std::find(harness.delegate->states.begin(), harness.delegate->states.end(),
                        ClientState::paired(hostName)),
              harness.delegate->states.end());
}

TEST(VessaClientWithServer, ADeclinedPairingIsShownAndRetriedAMinuteLater) {
    ClientHarness harness(fixedHost());
    harness.start();
    ASSERT_EQ(harness.server.requests.size(), 1U);
    harness.server.server->answerPairing(harness.server.requests[0].id, false);
    harness.run();
    // The state is checked for presence before it is dereferenced in the next line.
    ASSERT_TRUE(harness.delegate->lastState());
    ASSERT_TRUE(harness.delegate->lastState()->is<ClientState::Refused>());
    const std::size_t connects = harness.connections.size();
    // Stops half a second short of the minute, so that an early retry is caught; the next half
    // second completes 60 s and must bring exactly one new connection.
    harness.advance(59.5);
    EXPECT_EQ(harness.connections.size(), connects);
    harness.advance(0.5);
    EXPECT_EQ(harness.connections.size(), connects + 1);
}

} // namespace
} // namespace kestrova
