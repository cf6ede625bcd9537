/*
 * Follows pairing from a viewer's hello to the user's answer. The host sends pairBegin, the viewer
 * returns its nonce, and only then does the host reveal its part and put a request with a code to
 * the user; answerPairing with that request's id settles it. One pairing runs at a time, so the
 * tests also check who is turned away as busy, who gives way, and which refusals last. Outcomes
 * are read from the viewer's messages and from the harness's lists of requests, cancellations,
 * notices and hellos.
 */
#include "tests/host/session/ScriptedViewer.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::makeHello;
using test::modernFeatures;
using test::ScriptedViewer;
using test::ServerHarness;

class Pairing : public ::testing::Test {
protected:
    void SetUp() override { h.start(); }

    // A viewer the host does not know, through to the request put to the user.
    void pairUpToTheQuestion(ScriptedViewer& viewer, const std::string& name = "Desk") {
        // The viewer says it does not know the host, so the hello leads to pairBegin instead of a
        // stream. The request reaches the user only once the nonce is in.
        viewer.open(false, makeHello(name, modernFeatures));
        viewer.sendNonce();
    }

    ServerHarness h;
};

TEST_F(Pairing, AcceptedStoresTheViewerAnswersAndThenStreams) {
    ScriptedViewer viewer(h);
    viewer.open(false, makeHello("Desk", modernFeatures));
    ASSERT_EQ(viewer.types(), (std::vector<MessageType>{MessageType::handshake, MessageType::pairBegin}));
    EXPECT_EQ(viewer.hostName, "Studio");
    // Nothing is asked of the user yet: until the nonce has come there is no code to compare.
    EXPECT_TRUE(h.requests.empty());
    const std::string fingerprint = PairingCode::fingerprint(viewer.publicKey());
    EXPECT_TRUE(h.logged("Desk (key " + fingerprint + ") wants to pair"));

    viewer.sendNonce();
    ASSERT_EQ(viewer.types().back(), MessageType::pairReveal);
    EXPECT_TRUE(viewer.commitmentMatched);
    ASSERT_EQ(h.requests.size(), 1U);
    // The code in the request must equal the one the viewer worked out for itself, or the user
    // could not match the two.
    EXPECT_EQ(h.requests[0], (VessaServer::PairingRequest{2, "Desk", *viewer.code}));
    EXPECT_EQ(h.notices,
              (std::vector<std::optional<std::string>>{"Enter the code shown on Desk to pair with it"}));

    h.server->answerPairing(2, true);
    h.run();
    EXPECT_TRUE(h.store->contains(viewer.publicKey()));
    ASSERT_EQ(h.store->peers().size(), 1U);
    EXPECT_EQ(h.store->peers()[0].name, "Desk");
    EXPECT_EQ(viewer.result(), (PairingResult{PairingResult::Outcome::accepted, "Paired with Studio"}));
    EXPECT_EQ(viewer.types().back(), MessageType::pairResult);
    // The hello sent before pairing is acted on now, without the viewer sending it again.
    ASSERT_EQ(h.hellos.size(), 1U);
    EXPECT_EQ(h.hellos[0].name, "Desk");
    EXPECT_NE(h.server->token(), 0U);
    EXPECT_EQ(h.notices.back(), std::nullopt);
    EXPECT_TRUE(h.logged("Paired with Desk (key " + fingerprint + ")"));
    EXPECT_FALSE(viewer.closed);
    // Streaming now: the connection takes acknowledgements.
    viewer.ack(7);
    EXPECT_EQ(h.acks, std::vector<std::uint32_t>{7});
}

TEST_F(Pairing, IdsCountFromTwo) {
    ScriptedViewer first(h);
    pairUpToTheQuestion(first, "One");
    // The first pairing has to be settled before the second viewer opens, which would otherwise be
    // told that the host is busy.
    h.server->answerPairing(2, true);
    ScriptedViewer second(h);
    pairUpToTheQuestion(second, "Two");
    ASSERT_EQ(h.requests.size(), 2U);
    EXPECT_EQ(h.requests[0].id, 2);
    EXPECT_EQ(h.requests[1].id, 3);
}

TEST_F(Pairing, DeclinedIsRefusedAndBarredForTwoMinutes) {
    // One key for all three connections below, so that the host sees the same viewer coming back.
    const X25519PrivateKey identity = X25519PrivateKey::generate();
    ScriptedViewer viewer(h, identity);
    pairUpToTheQuestion(viewer);
    h.server->answerPairing(2, false);
    h.run();
    EXPECT_EQ(viewer.result(),
              (PairingResult{PairingResult::Outcome::declined, "Pairing was declined on Studio."}));
    EXPECT_TRUE(viewer.closed);
    EXPECT_FALSE(h.store->contains(viewer.publicKey()));
    EXPECT_TRUE(h.hellos.empty());
    EXPECT_TRUE(h.logged("Pairing with Desk declined"));
    // Cancelling is for requests that end without an answer; here the user gave one.
    EXPECT_TRUE(h.cancelled.empty());
    EXPECT_EQ(h.notices.back(), std::nullopt);

    // Just before two minutes: refused at once, before any pairing begins.
    h.advance(119.9);
    ScriptedViewer again(h, identity);
    again.open(false, makeHello("Desk", modernFeatures));
    EXPECT_EQ(again.count(MessageType::pairBegin), 0U);
    EXPECT_EQ(again.result(),
              (PairingResult{PairingResult::Outcome::declined, "Pairing was declined on Studio."}));
    EXPECT_TRUE(again.closed);

    // Two minutes after the refusal it may ask again.
    h.advance(0.1);
    // The attempt at 119.9 seconds did not start the two minutes again: at 120 after the refusal,
    // pairing begins.
    ScriptedViewer later(h, identity);
    later.open(false, makeHello("Desk", modernFeatures));
    EXPECT_EQ(later.count(MessageType::pairBegin), 1U);
    EXPECT_FALSE(later.closed);
}

TEST_F(Pairing, ASecondViewerIsBusyWhileTheFirstPairsAndPairsOnceItHasGone) {
    ScriptedViewer first(h);
    pairUpToTheQuestion(first);
    ScriptedViewer second(h);
    second.open(false, makeHello("Lounge", modernFeatures));
    EXPECT_EQ(second.count(MessageType::pairBegin), 0U);
    EXPECT_EQ(second.result(),
              (PairingResult{PairingResult::Outcome::busy, "Desk is pairing with Studio right now."}));
    EXPECT_TRUE(second.closed);
    EXPECT_FALSE(first.closed);

    // The viewer that was turned away is not queued. Once the first has gone, a new connection has
    // to ask again.
    first.channel->close();
    h.run();
    ScriptedViewer third(h);
    third.open(false, makeHello("Lounge", modernFeatures));
    EXPECT_EQ(third.count(MessageType::pairBegin), 1U);
    EXPECT_FALSE(third.closed);
}

TEST_F(Pairing, ADisconnectionCancelsTheRequestAndALateAnswerIsIgnored) {
    ScriptedViewer viewer(h);
    pairUpToTheQuestion(viewer);
    viewer.channel->close();
    h.run();
    EXPECT_EQ(h.cancelled, std::vector<int>{2});
    EXPECT_EQ(h.notices.back(), std::nullopt);

    // The answer names a request that is already cancelled, so it must neither store the key nor
    // start a stream.
    h.server->answerPairing(2, true);
    h.run();
    EXPECT_FALSE(h.store->contains(viewer.publicKey()));
    EXPECT_TRUE(h.hellos.empty());
    EXPECT_FALSE(h.logged("Paired with Desk (key " + PairingCode::fingerprint(viewer.publicKey()) + ")"));
}

TEST_F(Pairing, AnAnswerForAnotherIdIsIgnored) {
    ScriptedViewer viewer(h);
    pairUpToTheQuestion(viewer);
    // Id 3 has not been given out. The request with id 2 stays open, and the right answer still
    // settles it afterwards.
    h.server->answerPairing(3, true);
    h.run();
    EXPECT_FALSE(h.store->contains(viewer.publicKey()));
    EXPECT_FALSE(viewer.result());
    h.server->answerPairing(2, true);
    h.run();
    EXPECT_TRUE(h.store->contains(viewer.publicKey()));
}

TEST_F(Pairing, ANonceOutOfTurnEndsTheConnection) {
    ScriptedViewer twice(h);
    pairUpToTheQuestion(twice);
    // A pairing takes one nonce. The second ends the connection and, as the request was already
    // before the user, withdraws it too.
    twice.sendNonce();
    EXPECT_TRUE(twice.closed);
    EXPECT_TRUE(h.logged("Dropping a viewer connection: unexpected pairing nonce (pairNonce)"));
    EXPECT_EQ(h.cancelled, std::vector<int>{2});

    ScriptedViewer shortNonce(h);
    shortNonce.open(false, makeHello("Desk", modernFeatures));
    // 31 bytes, one short of a whole nonce.
    shortNonce.send(MessageType::pairNonce, std::vector<std::uint8_t>(31, 1));
    EXPECT_TRUE(shortNonce.closed);
    EXPECT_TRUE(h.logged("Dropping a viewer connection: truncated message (pairNonce)"));
}

TEST_F(Pairing, ANonceBeforePairingBeganIsIgnored) {
    ScriptedViewer viewer(h);
    viewer.connect();
    viewer.sendOffer();
    // Sent after the offer but before the follow-up and hello, so no pairing exists that it could
    // belong to. Unlike a second nonce, it costs the viewer nothing.
    viewer.sendNonce();
    EXPECT_FALSE(viewer.closed);
    EXPECT_TRUE(h.requests.empty());
}

TEST_F(Pairing, OnlyBothSidesKnowingEachOtherSkipsPairing) {
    struct Case {
        bool hostKnows;
        bool viewerKnows;
        bool pairs;
    };
    // Knowledge on one side is not enough: a stored viewer that says it does not know the host, as
    // in the second case, is paired anew, and so is the reverse.
    for (const Case c : {Case{true, true, false}, Case{true, false, true}, Case{false, true, true},
                         Case{false, false, true}}) {
        ServerHarness fresh;
        fresh.start();
        ScriptedViewer viewer(fresh);
        if (c.hostKnows) {
            fresh.store->add(viewer.publicKey(), "Desk");
        }
        viewer.open(c.viewerKnows, makeHello("Desk", modernFeatures));
        EXPECT_EQ(viewer.count(MessageType::pairBegin), c.pairs ? 1U : 0U) << c.hostKnows << c.viewerKnows;
        EXPECT_EQ(fresh.hellos.size(), c.pairs ? 0U : 1U) << c.hostKnows << c.viewerKnows;
    }
}

// A viewer answers pairBegin with its nonce within a round trip: a pairing without it once its pairBegin
// has gone holds nothing back, and ends as one that lapsed.
TEST_F(Pairing, APairingWithoutItsNonceGivesWayOnceItsPairBeginHasGone) {
    ScriptedViewer first(h);
    // The same address is used twice more below, so that both lapses count against one source.
    first.address = "192.0.2.66";
    first.connect(true);
    first.sendOffer();
    first.sendFollowUp(false);
    // Holding starts only after the follow-up, so the handshake completes as usual. The pairBegin
    // does reach the viewer, but the host is not told that it has been sent.
    first.held->holding = true;
    first.sendHello(makeHello("Desk", modernFeatures));
    ASSERT_EQ(first.count(MessageType::pairBegin), 1U);

    // Still on its way as far as the host knows.
    ScriptedViewer early(h);
    early.open(false, makeHello("Lounge", modernFeatures));
    EXPECT_EQ(early.result(),
              (PairingResult{PairingResult::Outcome::busy, "Desk is pairing with Studio right now."}));

    // Gone: the next viewer that asks is asked.
    for (auto& taken : std::exchange(first.held->held, {})) {
        taken(std::nullopt);
    }
    h.run();
    ScriptedViewer next(h);
    pairUpToTheQuestion(next, "Lounge");
    EXPECT_TRUE(first.closed);
    ASSERT_EQ(h.requests.size(), 1U);
    EXPECT_EQ(h.requests[0].viewerName, "Lounge");
    // The pairing that gave way had id 2 and is cancelled by it, although no request for it was
    // ever put to the user.
    EXPECT_EQ(h.cancelled, std::vector<int>{2});

    // Once its nonce has come, nobody takes its place.
    ScriptedViewer late(h);
    late.open(false, makeHello("Den", modernFeatures));
    EXPECT_EQ(late.result(),
              (PairingResult{PairingResult::Outcome::busy, "Lounge is pairing with Studio right now."}));
    EXPECT_FALSE(next.closed);

    // The pairing that gave way counted as one that lapsed: its address's second lapse bars it.
    h.server->answerPairing(h.requests[0].id, true);
    h.run();
    ScriptedViewer again(h);
    again.address = "192.0.2.66";
    again.open(false, makeHello("Desk", modernFeatures));
    ASSERT_EQ(again.count(MessageType::pairBegin), 1U);
    ScriptedViewer other(h);
    // The viewer at the first address has not sent its nonce, so this one displaces it, which is
    // that address's second lapse.
    pairUpToTheQuestion(other, "Den");
    EXPECT_TRUE(again.closed);
    h.server->answerPairing(h.requests.back().id, true);
    h.run();
    ScriptedViewer third(h);
    third.address = "192.0.2.66";
    third.open(false, makeHello("Desk", modernFeatures));
    // The outcome is busy, but the text tells this bar apart from a pairing in progress, and none
    // is running by now.
    EXPECT_EQ(third.result(), (PairingResult{PairingResult::Outcome::busy,
                                             "Studio was asked to pair too often; try again in a minute."}));
}

TEST_F(Pairing, TextsNameTheMacAsMacWithoutAComputerNameAndTheViewerAsAViewerWithoutAName) {
    h.computerName->name.reset();
    ScriptedViewer viewer(h);
    pairUpToTheQuestion(viewer, "");
    EXPECT_EQ(viewer.hostName, "Mac");
    // The fallback name is filled in before the request is made, so the request, the notice and
    // the busy message all agree on it.
    EXPECT_EQ(h.requests.at(0).viewerName, "A viewer");
    EXPECT_EQ(h.notices.back(), "Enter the code shown on A viewer to pair with it");
    ScriptedViewer busy(h);
    busy.open(false, makeHello("Lounge", modernFeatures));
    EXPECT_EQ(busy.result()->message, "A viewer is pairing with Mac right now.");
    h.server->answerPairing(2, true);
    h.run();
    EXPECT_EQ(viewer.result()->message, "Paired with Mac");
}

TEST_F(Pairing, AnAcceptedViewerIsParkedWhilePausedAndToldSleepingWhileAsleep) {
    // Pausing does not stop pairing. The accepted viewer gets a paused goodbye but keeps its
    // connection, and its stream starts on resume without another hello.
    h.server->pause();
    ScriptedViewer parked(h);
    pairUpToTheQuestion(parked);
    h.server->answerPairing(2, true);
    h.run();
    EXPECT_EQ(parked.goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::paused});
    EXPECT_FALSE(parked.closed);
    EXPECT_TRUE(h.hellos.empty());

    h.server->resume();
    h.run();
    EXPECT_EQ(h.hellos.size(), 1U);

    // Sleep is handled differently: the pairing is still accepted, but after the sleeping goodbye
    // the connection is closed and no stream starts, so the number of hellos stays at 1.
    h.server->isAsleep = true;
    ScriptedViewer sleeper(h);
    pairUpToTheQuestion(sleeper, "Lounge");
    h.server->answerPairing(3, true);
    h.run();
    EXPECT_EQ(sleeper.result()->outcome, PairingResult::Outcome::accepted);
    EXPECT_EQ(sleeper.goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::sleeping});
    EXPECT_TRUE(sleeper.closed);
    EXPECT_EQ(h.hellos.size(), 1U);
}

} // namespace
} // namespace kestrova
