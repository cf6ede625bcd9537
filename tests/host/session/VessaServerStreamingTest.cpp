/*
 * Drives the server through scripted viewers and cursor channels on virtual time, and checks who
 * is streaming, parked, replaced or closed. A viewer goes through offer, follow-up and hello. Its
 * stream then has a token, and a cursor channel opens with that token, the viewer's session keys
 * and a salt. The harness records what reaches the controller (hellos, acks, stats, profiles,
 * disconnects), and the scripted ends record what the host sent them. Much of the server's work is
 * queued, so a test calls h.run() before it checks such effects; an expectation placed before
 * h.run() pins what must happen inside the call itself.
 */
#include "tests/host/session/ScriptedCursor.h"
#include "tests/host/session/ScriptedViewer.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::freshSalt;
using test::makeHello;
using test::modernFeatures;
using test::ScriptedCursor;
using test::ScriptedViewer;
using test::ServerHarness;

// GoogleTest builds a new fixture for each test, so the recorded hellos, acks and disconnect
// counts start afresh and can be compared with exact totals.
class Streaming : public ::testing::Test {
protected:
    void SetUp() override { h.start(); }

    // A viewer the host knows and that knows the host: it streams at once.
    std::unique_ptr<ScriptedViewer> known(const std::string& name, ViewerFeatures features = modernFeatures,
                                          bool holdHostSends = false) {
        auto viewer = std::make_unique<ScriptedViewer>(h);
        // The key must be in the store before the offer goes out, or the host would not know this
        // viewer. The hello comes last, as it is the step that starts the stream or, while paused,
        // parks the viewer.
        h.store->add(viewer->publicKey(), name);
        viewer->connect(holdHostSends);
        viewer->sendOffer();
        viewer->sendFollowUp(true);
        viewer->sendHello(makeHello(name, features));
        return viewer;
    }

    // An empty payload is enough where a test looks only at the message type or at which channel
    // carried it.
    static std::vector<std::uint8_t> message(MessageType type) { return makeMessage(type, {}); }

    // Viewers and cursors are locals of the test bodies, so they are destroyed before the fixture
    // and h outlives them.
    ServerHarness h;
};

TEST_F(Streaming, AKnownViewerStreamsAtOnceWithAFreshTokenAndTheStreamsLimit) {
    const auto viewer = known("Desk");
    ASSERT_EQ(h.hellos.size(), 1U);
    EXPECT_EQ(h.hellos[0], makeHello("Desk", modernFeatures));
    EXPECT_NE(h.server->token(), 0U);
    EXPECT_TRUE(h.server->hasStreamingPeer());
    EXPECT_EQ(h.server->viewerKey(), viewer->publicKey());
    // So far the host has sent nothing but its handshake message; frames come only when the
    // controller passes them to sendToStream.
    EXPECT_EQ(viewer->types(), std::vector<MessageType>{MessageType::handshake});
    // Past the untrusted limit: a big statistics message still arrives.
    EXPECT_TRUE(
        h.server->sendToStream(makeMessage(MessageType::frame, std::vector<std::uint8_t>(100000, 1))));
    h.run();
    EXPECT_EQ(viewer->types().back(), MessageType::frame);
    // These 70000 zero bytes are no valid profile, but a bad profile is ignored without closing
    // the connection. A close here could therefore only come from the size.
    viewer->send(MessageType::colourProfile, std::vector<std::uint8_t>(70000, 0));
    EXPECT_FALSE(viewer->closed);
}

TEST_F(Streaming, TheStreamingViewersAcksStatsAndProfilesReachTheController) {
    const auto viewer = known("Desk");
    viewer->ack(41);
    viewer->ack(42);
    EXPECT_EQ(h.acks, (std::vector<std::uint32_t>{41, 42}));

    const ViewerStats stats{1.0F, 60, 1000000, 0.01F, 0.02F};
    viewer->send(MessageType::viewerStats, stats.encoded());
    EXPECT_EQ(h.viewerStats, std::vector<ViewerStats>{stats});

    std::vector<std::uint8_t> icc(200, 0);
    // An ICC profile carries the signature 'acsp' at offset 36. The second profile below has the
    // same 200 bytes without it, so the signature alone decides that the first is delivered and
    // the second is logged and ignored.
    icc[36] = 'a';
    icc[37] = 'c';
    icc[38] = 's';
    icc[39] = 'p';
    viewer->send(MessageType::colourProfile, icc);
    viewer->send(MessageType::colourProfile, std::vector<std::uint8_t>(200, 0));
    EXPECT_EQ(h.profiles, std::vector<std::vector<std::uint8_t>>{icc});
    EXPECT_TRUE(h.logged("Colour: ignoring a bad profile"));
    EXPECT_FALSE(viewer->closed);

    // An ack carries a 32-bit number, four bytes, so two bytes cannot be decoded. Unlike a bad
    // profile, this closes the connection, and since the viewer was streaming it counts as a
    // disconnection.
    viewer->send(MessageType::ack, {1, 2});
    EXPECT_TRUE(viewer->closed);
    EXPECT_TRUE(h.logged("Dropping a viewer connection: truncated message (ack)"));
    EXPECT_EQ(h.disconnects, 1);
}

TEST_F(Streaming, ASecondViewerReplacesTheFirstWithoutADisconnection) {
    const auto first = known("Desk");
    const std::uint32_t firstToken = h.server->token();
    ScriptedCursor cursor(h, *first->keys);
    cursor.open(firstToken, freshSalt());
    // The ping makes the host accept the cursor channel. One that had only opened would survive
    // the replacement below until it spoke.
    cursor.sendPing();
    ASSERT_FALSE(cursor.closed);

    const auto second = known("Lounge");
    EXPECT_EQ(first->goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::replaced});
    EXPECT_TRUE(first->closed);
    EXPECT_TRUE(cursor.closed);
    // The stream passes straight from one viewer to the next, so the controller gets a second
    // hello and no disconnection between them.
    EXPECT_EQ(h.disconnects, 0);
    ASSERT_EQ(h.hellos.size(), 2U);
    EXPECT_EQ(h.hellos[1].name, "Lounge");
    EXPECT_NE(h.server->token(), 0U);
    EXPECT_NE(h.server->token(), firstToken);
    EXPECT_EQ(h.server->viewerKey(), second->publicKey());
}

TEST_F(Streaming, AViewerWithoutTheGoodbyeFeatureIsSimplyClosedWhenReplaced) {
    // With only the secure feature set, the viewer has not said that it understands a goodbye, so
    // the host closes it without sending one.
    const auto first = known("Desk", ViewerFeatures{ViewerFeatures::secure});
    const auto second = known("Lounge");
    EXPECT_TRUE(first->goodbyes().empty());
    EXPECT_TRUE(first->closed);
    EXPECT_EQ(h.disconnects, 0);
}

TEST_F(Streaming, AReplacedViewerInItsHangUpDrivesNothing) {
    const auto first = known("Desk");
    // The steps of known() are written out here so that the hello can be queued together with the
    // old viewer's messages.
    auto second = std::make_unique<ScriptedViewer>(h);
    h.store->add(second->publicKey(), "Lounge");
    second->connect();
    second->sendOffer();
    second->sendFollowUp(true);
    // The new viewer's hello reaches the host first; the old viewer's figures are already on their way.
    second->channel->send(makeMessage(MessageType::hello, makeHello("Lounge", modernFeatures).encoded()));
    ByteWriter ack;
    ack.u32(99);
    first->channel->send(makeMessage(MessageType::ack, ack.data));
    first->channel->send(makeMessage(MessageType::viewerStats, ViewerStats{1, 1, 1, 0, 0}.encoded()));
    // All three messages were put straight on the channels, so this one run handles them together:
    // the hello replaces the first viewer, and its ack 99 and stats are then dropped although its
    // connection had sent them.
    h.run();
    ASSERT_EQ(h.hellos.size(), 2U);
    EXPECT_TRUE(h.acks.empty());
    EXPECT_TRUE(h.viewerStats.empty());
}

TEST_F(Streaming, PausingParksTheViewerAndResumingStreamsToItAgainWithANewToken) {
    const auto viewer = known("Desk");
    const std::uint32_t firstToken = h.server->token();
    h.server->pause();
    h.run();
    EXPECT_TRUE(h.server->isPaused());
    EXPECT_EQ(viewer->goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::paused});
    // To the controller a pause is a disconnection, though the connection itself stays open. The
    // server keeps the viewer's key but has no stream and no link to report.
    EXPECT_EQ(h.disconnects, 1);
    EXPECT_FALSE(h.server->hasStreamingPeer());
    EXPECT_FALSE(h.server->sendToStream(message(MessageType::frame)));
    EXPECT_EQ(h.server->viewerKey(), viewer->publicKey());
    EXPECT_EQ(h.server->link(), std::nullopt);
    // Pings go on, and so must the viewer's answers.
    const std::size_t pings = viewer->count(MessageType::ping);
    for (int i = 0; i < 3; ++i) {
        // One ping is due each second, so three steps give three pings. The viewer answers after
        // every step to keep the parked connection alive.
        h.advance(1);
        viewer->send(MessageType::ping, {});
    }
    EXPECT_EQ(viewer->count(MessageType::ping), pings + 3);
    // Parked, acknowledgements mean nothing.
    viewer->ack(5);
    EXPECT_TRUE(h.acks.empty());
    // Pausing again while paused must not send the parked viewer a second goodbye.
    h.server->pause();
    EXPECT_EQ(viewer->goodbyes().size(), 1U);

    h.server->resume();
    h.run();
    EXPECT_FALSE(h.server->isPaused());
    // The viewer sent its hello only once; resuming hands it to the controller again, so the count
    // goes from 1 to 2 and a new token is issued.
    ASSERT_EQ(h.hellos.size(), 2U);
    EXPECT_NE(h.server->token(), firstToken);
    EXPECT_NE(h.server->token(), 0U);
    EXPECT_TRUE(h.server->hasStreamingPeer());
    EXPECT_EQ(viewer->goodbyes().size(), 1U);
    EXPECT_FALSE(viewer->closed);
    viewer->ack(6);
    EXPECT_EQ(h.acks, std::vector<std::uint32_t>{6});
}

TEST_F(Streaming, AParkedViewerWithoutTheGoodbyeFeatureIsClosed) {
    const auto viewer = known("Desk", ViewerFeatures{ViewerFeatures::secure});
    h.server->pause();
    h.run();
    EXPECT_TRUE(viewer->closed);
    EXPECT_TRUE(viewer->goodbyes().empty());
    EXPECT_EQ(h.disconnects, 1);
    // A viewer that cannot be told of the pause is not parked, so its key is forgotten and
    // resuming finds nobody to stream to: hellos stays at 1.
    EXPECT_EQ(h.server->viewerKey(), std::nullopt);
    h.server->resume();
    h.run();
    EXPECT_EQ(h.hellos.size(), 1U);
}

TEST_F(Streaming, AViewerOpeningWhilePausedIsParkedAndReplacesAnEarlierParkedOne) {
    h.server->pause();
    const auto first = known("Desk");
    EXPECT_EQ(first->goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::paused});
    // The hello of a viewer that arrives during a pause is held back from the controller until the
    // server resumes.
    EXPECT_TRUE(h.hellos.empty());
    const auto second = known("Lounge");
    EXPECT_EQ(first->goodbyes(),
              (std::vector<Goodbye::Reason>{Goodbye::Reason::paused, Goodbye::Reason::replaced}));
    EXPECT_TRUE(first->closed);
    EXPECT_EQ(second->goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::paused});
    h.server->resume();
    h.run();
    // Only the viewer still parked is streamed to; the replaced one never reaches the controller.
    ASSERT_EQ(h.hellos.size(), 1U);
    EXPECT_EQ(h.hellos[0].name, "Lounge");
}

TEST_F(Streaming, AsleepAViewerThatWouldStreamIsToldSleepingAndClosed) {
    h.server->isAsleep = true;
    const auto viewer = known("Desk");
    EXPECT_EQ(viewer->goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::sleeping});
    EXPECT_TRUE(viewer->closed);
    EXPECT_TRUE(h.hellos.empty());
    // This viewer never began to stream, so its closing is no disconnection.
    EXPECT_EQ(h.disconnects, 0);
    h.server->isAsleep = false;
    const auto awake = known("Desk");
    EXPECT_EQ(h.hellos.size(), 1U);
}

TEST_F(Streaming, SayingGoodbyeDetachesFirstSoNoPictureFollowsAndThenCompletes) {
    const auto viewer = known("Desk");
    bool done = false;
    h.server->sayGoodbye(Goodbye::Reason::quitting, [&done] { done = true; });
    // Checked before h.run(): the stream is detached and the disconnection counted inside the
    // call, while the goodbye and the completion are still to come.
    EXPECT_FALSE(h.server->hasStreamingPeer());
    EXPECT_EQ(h.disconnects, 1);
    EXPECT_FALSE(h.server->sendToStream(message(MessageType::frame)));
    EXPECT_FALSE(h.server->sendRealtime(message(MessageType::cursor)));
    EXPECT_FALSE(done);
    h.run();
    EXPECT_TRUE(done);
    EXPECT_TRUE(viewer->closed);
    EXPECT_EQ(viewer->types().back(), MessageType::goodbye);
    EXPECT_EQ(viewer->goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::quitting});
    // The close that follows the goodbye must not count the same disconnection again.
    EXPECT_EQ(h.disconnects, 1);
}

TEST_F(Streaming, SayingGoodbyeReachesTheParkedViewerToo) {
    const auto viewer = known("Desk");
    h.server->pause();
    bool done = false;
    h.server->sayGoodbye(Goodbye::Reason::sleeping, [&done] { done = true; });
    h.run();
    EXPECT_TRUE(done);
    EXPECT_EQ(viewer->goodbyes(),
              (std::vector<Goodbye::Reason>{Goodbye::Reason::paused, Goodbye::Reason::sleeping}));
    EXPECT_TRUE(viewer->closed);
    // The one disconnection comes from the pause; a parked viewer's closing adds none.
    EXPECT_EQ(h.disconnects, 1);
}

TEST_F(Streaming, SayingGoodbyeToNobodyCompletesOnTheQueueNotInsideTheCall) {
    bool done = false;
    h.server->sayGoodbye(Goodbye::Reason::quitting, [&done] { done = true; });
    EXPECT_FALSE(done);
    h.run();
    EXPECT_TRUE(done);
}

TEST_F(Streaming, AGoodbyeTheNetworkNeverConfirmsClosesTheConnectionHalfASecondLater) {
    const auto viewer = known("Desk", modernFeatures, true);
    // Holding starts only once the viewer is streaming, so the opening's own sends are confirmed
    // as usual and just the goodbye's confirmation is withheld.
    viewer->held->holding = true;
    bool done = false;
    h.server->sayGoodbye(Goodbye::Reason::quitting, [&done] { done = true; });
    h.run();
    // The goodbye went out, unconfirmed.
    EXPECT_EQ(viewer->goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::quitting});
    // 0.49 s is just short of the half second and 0.49 + 0.01 reaches it, so the two steps pin the
    // deadline from both sides.
    h.advance(0.49);
    EXPECT_FALSE(viewer->closed);
    EXPECT_FALSE(done);
    h.advance(0.01);
    EXPECT_TRUE(viewer->closed);
    EXPECT_TRUE(done);
    // A confirmation arriving after all runs nothing twice.
    for (auto& completion : viewer->held->held) {
        // A held send may have no completion, and calling an empty std::function would throw.
        if (completion) {
            completion(std::nullopt);
        }
    }
    h.run();
    EXPECT_EQ(h.disconnects, 1);
}

TEST_F(Streaming, TheControllerCanEndTheStreamOrEveryConnectionOfOneViewer) {
    const auto viewer = known("Desk");
    h.server->closeStream();
    EXPECT_FALSE(h.server->hasStreamingPeer());
    EXPECT_EQ(h.disconnects, 1);
    h.run();
    EXPECT_TRUE(viewer->closed);
    h.server->closeStream();

    const X25519PrivateKey identity = X25519PrivateKey::generate();
    ScriptedViewer pairing(h, identity);
    pairing.open(false, makeHello("Twin", modernFeatures));
    ScriptedViewer other(h);
    other.connect();
    other.sendOffer();
    // Connections are picked by public key: the one with this identity is closed, while the other,
    // with a key of its own, stays open.
    h.server->closeViewer(pairing.publicKey());
    h.run();
    EXPECT_TRUE(pairing.closed);
    EXPECT_FALSE(other.closed);
    EXPECT_EQ(h.cancelled, std::vector<int>{2});
}

// Cursor channels.

TEST_F(Streaming, ACursorChannelOfTheStreamIsAcceptedOnItsFirstSealedMessage) {
    const auto viewer = known("Desk");
    // Without a cursor channel, pointer messages go on the main connection.
    EXPECT_TRUE(h.server->sendRealtime(message(MessageType::cursor)));
    h.run();
    EXPECT_EQ(viewer->types().back(), MessageType::cursor);

    ScriptedCursor cursor(h, *viewer->keys);
    cursor.open(h.server->token(), freshSalt());
    EXPECT_FALSE(cursor.closed);
    cursor.sendPing();
    EXPECT_FALSE(cursor.closed);
    EXPECT_TRUE(h.server->sendRealtime(message(MessageType::cursor)));
    h.run();
    EXPECT_EQ(cursor.types, std::vector<MessageType>{MessageType::cursor});
    // Still the one pointer message from before the cursor channel was accepted: the second went
    // by the cursor channel alone, not by both.
    EXPECT_EQ(viewer->count(MessageType::cursor), 1U);
    // Accepted, it takes what a viewer sends on it, and no more.
    cursor.channel->send(makeMessage(MessageType::ping, std::vector<std::uint8_t>(65536, 0)));
    h.run();
    EXPECT_FALSE(cursor.closed);
    // The cursor channel is never pinged.
    h.advance(3);
    viewer->send(MessageType::ping, {});
    EXPECT_EQ(cursor.types.size(), 1U);
}

TEST_F(Streaming, ACursorOpeningForAnotherStreamOrNoneIsAnUnknownSession) {
    {
        ScriptedViewer pairingOnly(h);
        pairingOnly.open(false, makeHello("Desk", modernFeatures));
        ScriptedCursor cursor(h, *pairingOnly.keys);
        // The keys come from a real handshake, but this viewer is not streaming, so there is no
        // stream for any token to match.
        cursor.open(1, freshSalt());
        EXPECT_TRUE(cursor.closed);
        EXPECT_TRUE(h.logged("Dropping a viewer connection: unknown session (cursorHello)"));
    }
    const auto viewer = known("Lounge");
    ScriptedCursor wrongToken(h, *viewer->keys);
    // Here a stream exists and the keys are right; the token being off by one is enough for a
    // refusal.
    wrongToken.open(h.server->token() + 1, freshSalt());
    EXPECT_TRUE(wrongToken.closed);
}

TEST_F(Streaming, ACursorOpeningWhoseSaltWasAlreadyAcceptedIsRefused) {
    const auto viewer = known("Desk");
    const Handshake::RealtimeSalt salt = freshSalt();
    ScriptedCursor first(h, *viewer->keys);
    first.open(h.server->token(), salt);
    first.sendPing();
    ASSERT_FALSE(first.closed);

    ScriptedCursor replay(h, *viewer->keys);
    replay.open(h.server->token(), salt);
    // The repeated salt is refused at the opening itself, before any sealed message, and the
    // channel already accepted with it is left alone.
    EXPECT_TRUE(replay.closed);
    EXPECT_TRUE(h.logged("Dropping a viewer connection: unknown session (cursorHello)"));
    EXPECT_FALSE(first.closed);

    // Also after a pause: the token is new, the session keys are not.
    h.server->pause();
    h.server->resume();
    h.run();
    ScriptedCursor afterResume(h, *viewer->keys);
    afterResume.open(h.server->token(), salt);
    EXPECT_TRUE(afterResume.closed);
    // The same keys and token with a new salt are accepted, which shows that the salt alone caused
    // the refusal above.
    ScriptedCursor fresh(h, *viewer->keys);
    fresh.open(h.server->token(), freshSalt());
    fresh.sendPing();
    EXPECT_FALSE(fresh.closed);
}

TEST_F(Streaming, ACursorChannelWhoseStreamWasReplacedBeforeItSpokeIsClosed) {
    const auto first = known("Desk");
    ScriptedCursor cursor(h, *first->keys);
    cursor.open(h.server->token(), freshSalt());
    ASSERT_FALSE(cursor.closed);
    const auto second = known("Lounge");
    EXPECT_FALSE(cursor.closed);
    // The opening was valid when it was made, but the stream is checked again at the first sealed
    // message. By then the stream belongs to the second viewer, so the channel is closed and
    // pointer messages go on that viewer's main connection.
    cursor.sendPing();
    EXPECT_TRUE(cursor.closed);
    EXPECT_TRUE(h.server->sendRealtime(message(MessageType::cursor)));
    h.run();
    EXPECT_EQ(second->types().back(), MessageType::cursor);
}

TEST_F(Streaming, ANewerCursorChannelReplacesTheOlderOne) {
    const auto viewer = known("Desk");
    ScriptedCursor older(h, *viewer->keys);
    older.open(h.server->token(), freshSalt());
    older.sendPing();
    ScriptedCursor newer(h, *viewer->keys);
    newer.open(h.server->token(), freshSalt());
    // Opening alone does not displace the older channel; the newer one takes over when its first
    // sealed message arrives.
    EXPECT_FALSE(older.closed);
    newer.sendPing();
    EXPECT_TRUE(older.closed);
    EXPECT_FALSE(newer.closed);
    h.server->sendRealtime(message(MessageType::cursor));
    h.run();
    EXPECT_EQ(newer.types, std::vector<MessageType>{MessageType::cursor});
}

TEST_F(Streaming, TheCursorChannelGoesWithItsStream) {
    const auto viewer = known("Desk");
    ScriptedCursor cursor(h, *viewer->keys);
    cursor.open(h.server->token(), freshSalt());
    cursor.sendPing();
    h.server->pause();
    h.run();
    EXPECT_TRUE(cursor.closed);
    h.server->resume();
    h.run();
    ScriptedCursor again(h, *viewer->keys);
    again.open(h.server->token(), freshSalt());
    again.sendPing();
    viewer->channel->close();
    h.run();
    EXPECT_TRUE(again.closed);
    // One disconnection is from the pause and one from the viewer closing its main connection;
    // losing a cursor channel adds none.
    EXPECT_EQ(h.disconnects, 2);
}

} // namespace
} // namespace kestrova
