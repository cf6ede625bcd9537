/*
 * Covers the first messages on a connection and the listener that takes connections in. A scripted
 * viewer plays the opening in order (offer, the host's answer, follow-up, hello), and the tests
 * break that order or its contents to see which connections are dropped, which messages are
 * ignored and what is logged. The listening tests make their own harness, because they set names,
 * ports or failures before the server starts.
 */
#include "core/messages/MessageTypeName.h"
#include "tests/host/session/ScriptedViewer.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::FakeListener;
using test::makeHello;
using test::modernFeatures;
using test::ScriptedViewer;
using test::ServerHarness;

class Opening : public ::testing::Test {
protected:
    void SetUp() override { h.start(); }

    ServerHarness h;
};

// Log lines about dropped connections end with these names in brackets, so changing one changes
// the log.
TEST(MessageTypeName, IsTheCaseName) {
    EXPECT_EQ(caseName(MessageType::ack), "ack");
    EXPECT_EQ(caseName(MessageType::cursorHello), "cursorHello");
    EXPECT_EQ(caseName(MessageType::colourProfile), "colourProfile");
    EXPECT_EQ(caseName(MessageType::refine), "refine");
}

TEST_F(Opening, AFirstMessageThatIsNoOpeningDropsTheConnectionWithItsText) {
    // The full 65 bytes are kept, because 64 are already refused as truncated; only the first
    // byte, the version, is wrong.
    std::vector<std::uint8_t> badVersion(65, 7);
    badVersion[0] = 2;
    std::vector<std::uint8_t> zeroEphemeral(65, 0);
    zeroEphemeral[0] = 1;
    const auto someKey = X25519PrivateKey::generate().publicKey();
    // Version 1 and a real public key at bytes 1 to 32 leave only the last 32 bytes as the reason
    // for the refusal.
    std::copy(someKey.begin(), someKey.end(), zeroEphemeral.begin() + 1);
    // Sized before it is written: GCC 12 at -O3 takes the 4 bytes of a writer grown from empty for the
    // room the salt is copied into and reports an overflow that cannot happen.
    ByteWriter cursorHello(4 + 16);
    // Four bytes of token and sixteen more make the 20 a cursor hello needs; the table also has
    // one of 19, which is truncated. No viewer is streaming, so the well-formed one fails on its
    // token instead.
    cursorHello.u32(1);
    cursorHello.bytes(std::vector<std::uint8_t>(16, 9));

    struct Case {
        MessageType type;
        std::vector<std::uint8_t> payload;
        std::string error;
    };
    // Each row is the very first message on a new connection, sent unsealed. The last two show
    // that a hello in the clear is parsed before it is judged: a short one is truncated, and a
    // whole one is refused for declaring the secure feature.
    const Case cases[] = {
        {MessageType::ack, {1, 0, 0, 0}, "unexpected first message ack"},
        {MessageType::ping, {}, "unexpected first message ping"},
        {MessageType::pairNonce, std::vector<std::uint8_t>(32, 1), "unexpected first message pairNonce"},
        {MessageType::handshake, {}, "truncated message"},
        {MessageType::handshake, std::vector<std::uint8_t>(64, 1), "truncated message"},
        {MessageType::handshake, badVersion, "unsupported handshake version 2"},
        {MessageType::handshake, zeroEphemeral, "invalid public key"},
        {MessageType::cursorHello, std::vector<std::uint8_t>(19, 0), "truncated message"},
        {MessageType::cursorHello, cursorHello.data, "unknown session"},
        {MessageType::hello, makeHello("Desk", modernFeatures).encoded(),
         "unencrypted hello from a secure viewer"},
        {MessageType::hello, {1, 0}, "truncated message"},
    };
    for (const Case& c : cases) {
        // A second apart: the log takes only a few such lines a second.
        h.advance(1);
        ScriptedViewer viewer(h);
        viewer.connect();
        viewer.sendPlain(c.type, c.payload);
        EXPECT_TRUE(viewer.closed) << c.error;
        // The reason goes to the log only; the viewer is told nothing.
        EXPECT_TRUE(viewer.messages.empty()) << c.error;
        EXPECT_TRUE(
            h.logged("Dropping a viewer connection: " + c.error + " (" + std::string(caseName(c.type)) + ")"))
            << c.error;
    }
    // Dropped connections must give their places back, or eleven bad openings would use up most of
    // the sixteen.
    EXPECT_EQ(h.server->connectionCount(), 0U);
    EXPECT_TRUE(h.notices.empty());
}

TEST_F(Opening, TheHostAnswersTheOfferWithItsKeysAndWhetherItKnowsTheViewer) {
    ScriptedViewer stranger(h);
    stranger.connect();
    stranger.sendOffer();
    ASSERT_EQ(stranger.types(), std::vector<MessageType>{MessageType::handshake});
    EXPECT_EQ(stranger.messages[0].payload.size(), 66U);
    EXPECT_EQ(stranger.hostFlags, 0);
    EXPECT_EQ(stranger.hostKey, h.store->publicKey());

    ScriptedViewer known(h);
    // The viewer is stored before its offer, because the answer to the offer already carries the
    // flag saying whether the host knows it.
    h.store->add(known.publicKey(), "Desk");
    known.connect();
    known.sendOffer();
    EXPECT_EQ(known.hostFlags, Handshake::knowsPeer);
    // Both ends hold the same keys: a sealed follow-up and hello are understood.
    known.sendFollowUp(true);
    known.sendHello(makeHello("Desk", modernFeatures));
    EXPECT_FALSE(known.closed);
    EXPECT_EQ(h.hellos.size(), 1U);
}

TEST_F(Opening, AHelloBeforeTheFollowUpByteOrAnEmptyFollowUpDropsTheConnection) {
    ScriptedViewer early(h);
    early.connect();
    early.sendOffer();
    // The follow-up is left out here. The host has its keys by now but still insists on the order,
    // so the hello is refused rather than held for later.
    early.sendHello(makeHello("Desk", modernFeatures));
    EXPECT_TRUE(early.closed);
    EXPECT_TRUE(h.logged("Dropping a viewer connection: hello before handshake (hello)"));

    ScriptedViewer empty(h);
    empty.connect();
    empty.sendOffer();
    empty.send(MessageType::handshake, {});
    EXPECT_TRUE(empty.closed);
    EXPECT_TRUE(h.logged("Dropping a viewer connection: truncated message (handshake)"));
    EXPECT_TRUE(h.hellos.empty());
}

TEST_F(Opening, ASecondHelloOnOneConnectionIsIgnored) {
    ScriptedViewer viewer(h);
    h.store->add(viewer.publicKey(), "Desk");
    viewer.open(true, makeHello("Desk", modernFeatures));
    ASSERT_EQ(h.hellos.size(), 1U);
    // Cursor channels name the stream by this token, so a repeated hello must leave it as it is.
    const std::uint32_t token = h.server->token();
    // Not a new stream, not a new token; the connection stays.
    viewer.sendHello(makeHello("Other", modernFeatures));
    EXPECT_EQ(h.hellos.size(), 1U);
    EXPECT_EQ(h.server->token(), token);
    EXPECT_FALSE(viewer.closed);
}

TEST_F(Opening, ASecondHelloWhileWaitingForPairingIsIgnored) {
    h.server->setViewerUpdate(ViewerUpdate{200, {1, 2, 3}});
    ScriptedViewer viewer(h);
    // Build 100 is older than the 200 on offer, so the update goes out although the viewer is
    // still unpaired.
    viewer.open(false, makeHello("Desk", modernFeatures, 100));
    ASSERT_EQ(viewer.count(MessageType::update), 1U);
    viewer.sendHello(makeHello("Desk", modernFeatures, 100));
    EXPECT_EQ(viewer.count(MessageType::update), 1U);
    EXPECT_FALSE(viewer.closed);
}

TEST_F(Opening, SixteenConnectionsAreHeldAndASeventeenthTakesTheOldestUntrustedOnesPlace) {
    std::vector<std::unique_ptr<ScriptedViewer>> viewers;
    for (int i = 0; i < 16; ++i) {
        viewers.push_back(std::make_unique<ScriptedViewer>(h));
        viewers.back()->connect();
    }
    EXPECT_EQ(h.server->connectionCount(), 16U);
    // None is trusted yet: the oldest makes room, unanswered.
    ScriptedViewer extra(h);
    // The limit is kept by closing viewers[0], not by refusing the newcomer, so the count stays at
    // 16.
    extra.connect();
    EXPECT_FALSE(extra.closed);
    EXPECT_TRUE(viewers.front()->closed);
    EXPECT_TRUE(viewers.front()->messages.empty());
    EXPECT_EQ(h.server->connectionCount(), 16U);
    for (std::size_t i = 1; i < viewers.size(); ++i) {
        EXPECT_FALSE(viewers[i]->closed) << i;
    }
    EXPECT_EQ(h.log.lines().size(), 0U);

    // Once one closes, the next is taken without closing another.
    viewers[1]->channel->close();
    h.run();
    ScriptedViewer next(h);
    next.connect();
    EXPECT_FALSE(next.closed);
    EXPECT_FALSE(viewers[2]->closed);
    EXPECT_EQ(h.server->connectionCount(), 16U);
}

// The link has a name only while a viewer streams; before the stream and after it there is none.
TEST_F(Opening, TheLinkIsNamedFromTheStreamingConnectionsInterface) {
    EXPECT_EQ(h.server->link(), std::nullopt);
    ScriptedViewer viewer(h);
    h.store->add(viewer.publicKey(), "Desk");
    viewer.open(true, makeHello("Desk", modernFeatures));
    // The in-memory pair runs "over" lo.
    EXPECT_EQ(h.server->link(), "This Mac");
    viewer.channel->close();
    h.run();
    EXPECT_EQ(h.server->link(), std::nullopt);
}

// Listening.

TEST(Listening, TheServiceIsTheComputerNameUnlessAPortWasGiven) {
    // The first argument turns advertising on. A missing computer name falls back to "Mac", and
    // without advertising the listener is started with no service at all.
    ServerHarness advertised(true);
    advertised.start();
    ASSERT_EQ(advertised.listeners.size(), 1U);
    EXPECT_EQ(advertised.listener().port, 47810);
    EXPECT_TRUE(advertised.listener().parameters.noDelay);
    EXPECT_EQ(advertised.listener().parameters.requiredInterface, std::nullopt);
    EXPECT_EQ(advertised.listener().service, (Listener::Service{"Studio", "_imacvessa._tcp"}));
    EXPECT_TRUE(advertised.listener().started);

    ServerHarness nameless(true);
    nameless.computerName->name.reset();
    nameless.start();
    EXPECT_EQ(nameless.listener().service, (Listener::Service{"Mac", "_imacvessa._tcp"}));

    ServerHarness quiet(false, 50000);
    quiet.start();
    EXPECT_EQ(quiet.listener().port, 50000);
    EXPECT_EQ(quiet.listener().service, std::nullopt);
}

TEST(Listening, AListenerThatCannotBeMadeIsTriedAgainEveryTwoSeconds) {
    ServerHarness h;
    // The attempts at 0 and 2 seconds fail and the one at 4 succeeds. Each failure is reported
    // once, so the count stays at 2 when the third attempt works.
    h.listenFailures = 2;
    h.start();
    EXPECT_TRUE(h.listeners.empty());
    ASSERT_EQ(h.errors.size(), 1U);
    EXPECT_EQ(h.errors[0],
              "Could not listen on port 47810: " + std::make_error_code(std::errc::address_in_use).message());
    // 1.9 and then 0.1 seconds bracket the retry: nothing may happen before the full two seconds.
    h.advance(1.9);
    EXPECT_EQ(h.errors.size(), 1U);
    h.advance(0.1);
    EXPECT_EQ(h.errors.size(), 2U);
    EXPECT_TRUE(h.listeners.empty());
    h.advance(2);
    EXPECT_EQ(h.errors.size(), 2U);
    EXPECT_EQ(h.listeners.size(), 1U);
}

TEST(Listening, AFailedListenerIsReportedCancelledAndReplacedTwoSecondsLater) {
    ServerHarness h;
    h.start();
    FakeListener& first = h.listener();
    // The failure is raised by hand, as if a listener that was already running had lost its
    // network. It is cancelled at once, while its replacement waits for the delay.
    first.onFailed(NetworkError(std::make_error_code(std::errc::network_down)));
    ASSERT_EQ(h.errors.size(), 1U);
    EXPECT_EQ(h.errors[0],
              "Network listener failed: " + std::make_error_code(std::errc::network_down).message());
    EXPECT_TRUE(first.cancelled);
    h.advance(1.9);
    EXPECT_EQ(h.listeners.size(), 1U);
    h.advance(0.1);
    ASSERT_EQ(h.listeners.size(), 2U);
    EXPECT_TRUE(h.listeners[1]->started);
}

} // namespace
} // namespace kestrova
