/*
 * Plays the host's side of the protocol by hand, so that the client can be shown silence, bad
 * order, bad data and refusals that a proper host would not produce. A session joins the client's
 * harness to a scripted host and a scripted cursor end on the same virtual queue and clock. A test
 * sets how the host behaves, starts the client, sends messages and then checks the delegate, the
 * log and whether the host's side was closed. Trust has to be arranged before the start, since it
 * decides whether stream messages are accepted or pairing is needed.
 */
#include "core/messages/AudioFormat.h"
#include "core/messages/AudioVolume.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/CursorImage.h"
#include "core/messages/CursorState.h"
#include "core/messages/Goodbye.h"
#include "core/messages/MessageHeader.h"
#include "tests/viewer/client/ClientHarness.h"
#include "tests/viewer/client/StreamPayloads.h"

#include <functional>

#include <gtest/gtest.h>

// The client against a host that the test plays, so that the host can misbehave.

namespace kestrova {
namespace {

using test::ClientHarness;
using test::ScriptedCursorEnd;
using test::ScriptedHost;

// A client on a fixed host "Studio" that the test plays.
struct ScriptedSession {
    ScriptedSession() : ScriptedSession(test::ClientHarness::defaultFeatures) {}
    explicit ScriptedSession(ViewerFeatures features)
        : harness(ClientOptions{std::string("Studio"), Vessa::defaultPort}, features) {
        // Hands over references to members declared after the harness. That works because the body
        // runs once all members have been constructed.
        harness.useScriptedHost(host, cursor);
    }

    // Both sides know each other.
    void trust() {
        harness.store->add(host.publicKey(), "Studio");
        host.knowsViewer = true;
    }

    // The token is fixed at 77, so a test can recognise it when the cursor channel's hello brings
    // it back.
    void sendConfig(int width = 1920, int height = 1080) {
        host.send(MessageType::config, StreamConfig{width, height, 77, StreamColour::displayP3}.encoded());
        harness.run();
    }

    // Sends and then runs the queue, so the client has reacted by the time this returns. Calling
    // host.send() directly leaves the message waiting until harness.run().
    void send(MessageType type, const std::vector<std::uint8_t>& payload) {
        host.send(type, payload);
        harness.run();
    }

    // Must stay the first member: the host and the cursor end are built from its queue and clock,
    // and members are initialised in the order they are declared.
    ClientHarness harness;
    ScriptedHost host{harness.server.queue, harness.server.clock};
    ScriptedCursorEnd cursor{harness.server.queue, harness.server.clock};
};

// Cuts off the 8-byte header, because message() returns a complete message while send() adds a
// header of its own. The message must be at least 8 bytes long.
std::vector<std::uint8_t> payloadOf(const std::vector<std::uint8_t>& message) {
    return {message.begin() + 8, message.end()};
}

// Inheriting the session lets the tests use harness, host and cursor directly. Tests that loop
// over cases build a separate session for each round instead.
class VessaClientWithScriptedHost : public ::testing::Test, protected ScriptedSession {};

TEST_F(VessaClientWithScriptedHost, AHostThatNeverAnswersTheOfferIsTooOldAndIsTriedAgainTenSecondsLater) {
    // The host accepts the connection but leaves the viewer's offer unanswered.
    host.answers = false;
    harness.start();
    EXPECT_EQ(host.viewerOfferSize, 65U);
    // The offer may go unanswered for 5 s, less than the 6 s allowed for connecting: still waiting
    // at 4.9 s, given up at 5.0 s.
    harness.advance(4.9);
    EXPECT_EQ(harness.delegate->count<ClientState::HostTooOld>(), 0U);
    harness.advance(0.1);
    EXPECT_EQ(harness.delegate->lastState(), ClientState::hostTooOld("Studio"));
    const std::string message =
        "Kestrova on Studio is too old to pair with this iMac. Update Kestrova on that Mac. Retrying\u2026";
    EXPECT_TRUE(harness.logged(message));
    EXPECT_EQ(harness.delegate->logs.back(), message);
    EXPECT_TRUE(host.closed);
    // An outdated host will not change within moments, so the wait is 10 s instead of the usual
    // 1.5 s. The count of connections moves from 1 to 2 exactly there.
    harness.advance(9.9);
    EXPECT_EQ(host.connections, 1);
    harness.advance(0.1);
    EXPECT_EQ(host.connections, 2);
}

// Every kind of bad data from the host ends the connection with its error, and the client comes back
// 1.5 s later.
TEST_F(VessaClientWithScriptedHost, BadDataEndsTheConnectionAndIsRetriedSoon) {
    struct Case {
        std::string name;
        // Whether both sides know each other. The pairing cases need false, or the host would have
        // no reason to begin a pairing.
        bool trusted;
        std::function<void(ScriptedSession&)> script;
        // The reason as the client words it; the test puts "Bad data from host: " in front.
        std::string error;
        // After a goodbye a loss shows the goodbye.
        std::optional<Goodbye::Reason> goodbye = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"second handshake", true,
         [](auto& t) { t.send(MessageType::handshake, t.host.viewerOffer->encoded(true)); },
         "second handshake"},
        {"frame before config", true,
         [](auto& t) { t.send(MessageType::frame, test::oneTilePayload(1, TileFormat::bc7)); },
         "frame before config"},
        {"refine before config", true,
         [](auto& t) { t.send(MessageType::refine, test::oneTilePayload(1, TileFormat::bgra)); },
         "refine before config"},
        {"frame after a goodbye", true,
         [](auto& t) {
             // The goodbye takes the configuration back, so the frame after it is judged as if
             // none had been sent.
             t.sendConfig();
             t.send(MessageType::goodbye, {std::uint8_t(Goodbye::Reason::paused)});
             t.send(MessageType::frame, test::oneTilePayload(1, TileFormat::bc7));
         },
         "frame before config", Goodbye::Reason::paused},
        {"a frame outside the grid", true,
         [](auto& t) {
             // A picture of 64 by 64 is a single tile with index 0, so index 1 is the first one
             // outside the grid.
             t.sendConfig(64, 64);
             t.send(MessageType::frame, test::oneTilePayload(1, TileFormat::bc7, 1));
         },
         "frame data out of range"},
        {"a reveal that does not match the commitment", false,
         [](auto& t) {
             t.host.beginPairing("Studio");
             t.harness.run();
             // The commitment was sent with the pairing begin. Changing a single bit of the nonce
             // afterwards must be enough for the check to fail.
             PairingCode::Nonce other = t.host.hostNonce;
             other[0] ^= 1;
             t.host.reveal(other);
             t.harness.run();
         },
         "the host's pairing nonce doesn't match its commitment"},
        {"accepted before a code was shown", false,
         [](auto& t) {
             // Without the reveal there is no code to compare, so an acceptance at this point
             // would skip the step in which the user confirms the host.
             t.host.beginPairing("Studio");
             t.host.result(PairingResult::Outcome::accepted, "");
             t.harness.run();
         },
         "pairing accepted without a code"},
        {"a second pairing begin", false,
         [](auto& t) {
             t.host.beginPairing("Studio");
             t.host.beginPairing("Studio");
             t.harness.run();
         },
         "unexpected pairing"},
        {"a reveal without a pairing begin", false,
         [](auto& t) {
             t.host.reveal();
             t.harness.run();
         },
         "unexpected pairing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, because the one before ends with a closed connection and a
        // retry under way.
        ScriptedSession t;
        if (c.trusted) {
            t.trust();
        } else {
            t.host.knowsViewer = false;
        }
        t.harness.start();
        // The handshake has to be complete, otherwise the script would test an unencrypted
        // connection instead of the message it is about.
        ASSERT_TRUE(t.host.keys);
        c.script(t);
        EXPECT_EQ(t.harness.delegate->lastState(),
                  c.goodbye ? ClientState::stopped("Studio", *c.goodbye)
                            : ClientState::lost("Studio", "Bad data from host: " + c.error));
        EXPECT_TRUE(t.harness.logged("Bad data from host: " + c.error + " Retrying\u2026"));
        EXPECT_TRUE(t.host.closed);
        // 1.4 s and 0.1 s make the 1.5 s wait: one connection until then, two after it.
        t.harness.advance(1.4);
        EXPECT_EQ(t.host.connections, 1);
        t.harness.advance(0.1);
        EXPECT_EQ(t.host.connections, 2);
    }
}

TEST_F(VessaClientWithScriptedHost, ARefusedPairingShowsTheHostsMessageAndWaitsByItsKind) {
    struct Case {
        PairingResult::Outcome outcome;
        // Seconds until the client tries again: a busy host is soon free, while a person who
        // declined should not be asked again at once.
        double retry;
    };
    for (const Case c :
         {Case{PairingResult::Outcome::busy, 5.0}, Case{PairingResult::Outcome::declined, 60.0}}) {
        ScriptedSession t;
        t.host.knowsViewer = false;
        t.harness.start();
        t.host.beginPairing("Studio Mac");
        t.harness.run();
        t.host.reveal();
        t.harness.run();
        // The code is on show before the answer arrives, so the refusal ends a pairing that was
        // fully under way.
        ASSERT_EQ(t.harness.delegate->codes.size(), 1U);
        t.host.result(c.outcome, "Not now\x1b[2J");
        t.harness.run();
        // The delegate gets the host's text unchanged, escape character included, and whoever
        // displays it has to deal with that. In the log the character is replaced, so it cannot
        // steer a terminal.
        EXPECT_EQ(t.harness.delegate->lastState(), ClientState::refused("Studio Mac", "Not now\x1b[2J"));
        EXPECT_TRUE(t.harness.logged("Not now\uFFFD[2J Retrying\u2026"))
            << "the host's text is logged safely";
        // For the busy host this is 4.9 s and then 5.0 s, for the declined pairing 59.9 s and then
        // 60.0 s.
        t.harness.advance(c.retry - 0.1);
        EXPECT_EQ(t.host.connections, 1);
        t.harness.advance(0.1);
        EXPECT_EQ(t.host.connections, 2);
    }
}

TEST_F(VessaClientWithScriptedHost, APairingBeginNamesTheHostUnlessItsNameIsEmpty) {
    // With an empty name the client keeps the "Studio" it connected to; with "Studio Mac" it takes
    // the new name for its states, its log and the pairing display.
    for (const auto& [given, shown] : {std::pair{std::string(), std::string("Studio")},
                                       std::pair{std::string("Studio Mac"), std::string("Studio Mac")}}) {
        ScriptedSession t;
        t.host.knowsViewer = false;
        t.harness.start();
        t.host.beginPairing(given);
        t.harness.run();
        EXPECT_EQ(t.harness.delegate->lastState(), ClientState::pairing(shown));
        EXPECT_TRUE(t.harness.logged("Pairing with " + shown + "\u2026"));
        // The viewer sends its own nonce in answer to the begin, before the host reveals its
        // nonce. Neither side can then choose its nonce to suit the other's.
        ASSERT_EQ(t.host.count(MessageType::pairNonce), 1U);
        t.host.reveal();
        t.harness.run();
        ASSERT_EQ(t.harness.delegate->pairingNames.size(), 1U);
        EXPECT_EQ(t.harness.delegate->pairingNames[0], shown);
        EXPECT_TRUE(t.harness.logged("Pairing with " + shown + ": showing the code"));
        // The code is for the user's eyes, so its digits must not end up in the log.
        EXPECT_FALSE(t.harness.loggedContaining(t.harness.delegate->codes[0]));
        t.host.result(PairingResult::Outcome::accepted, "");
        t.harness.run();
        EXPECT_EQ(t.harness.delegate->lastState(), ClientState::paired(shown));
        // Acceptance stores the host's key, which is what spares the next connection a pairing.
        EXPECT_TRUE(t.harness.store->contains(t.host.publicKey()));
    }
}

TEST_F(VessaClientWithScriptedHost, AnUntrustedHostGetsOnlyItsUpdateThroughAndNothingLargerElse) {
    // The viewer knows the host, but the host does not know the viewer: still untrusted.
    harness.store->add(host.publicKey(), "Studio");
    // Trust needs both sides: the host's key being in the viewer's store is not enough by itself.
    host.knowsViewer = false;
    harness.start();
    EXPECT_TRUE(harness.loggedContaining(", not paired yet)"));

    // A configuration, a frame and a cursor position are ignored before trust, not treated as
    // errors. The delegate sees none of them and the connection stays open.
    sendConfig();
    send(MessageType::frame, test::oneTilePayload(1, TileFormat::bc7));
    send(MessageType::cursor, payloadOf(CursorState{1, 2, true}.message()));
    EXPECT_TRUE(harness.delegate->configs.empty());
    EXPECT_TRUE(harness.delegate->frames.empty());
    EXPECT_TRUE(harness.delegate->cursors.empty());
    EXPECT_FALSE(host.closed);

    // An update far above 64 KiB is taken before trust.
    // Sized before it is written: GCC 12 at -O3 takes the 4 bytes of a writer grown from empty for the
    // room the rest is copied into and reports an overflow that cannot happen.
    ByteWriter update(4 + 200000);
    // The first four bytes reach the delegate as a number and the rest as the update's content, so
    // 200,004 bytes sent arrive as 300 and 200,000 bytes.
    update.u32(300);
    update.bytes(std::vector<std::uint8_t>(200000, 0x42));
    send(MessageType::update, update.data);
    ASSERT_EQ(harness.delegate->updates.size(), 1U);
    EXPECT_EQ(harness.delegate->updates[0].first, 300U);
    EXPECT_EQ(harness.delegate->updates[0].second.size(), 200000U);
    EXPECT_FALSE(host.closed);

    // Anything else of 65,553 bytes is too large for an untrusted host.
    send(MessageType::cursorImage, std::vector<std::uint8_t>(65553, 0));
    // The size is refused whatever the message is, so the connection ends here, unlike the small
    // messages above that were merely ignored.
    EXPECT_TRUE(host.closed);
    EXPECT_EQ(harness.delegate->lastState(),
              ClientState::lost("Studio", "Connection lost: message too large"));
}

TEST_F(VessaClientWithScriptedHost, ATrustedHostsStreamMessagesReachTheDelegate) {
    trust();
    harness.start();
    sendConfig();
    // Two by two pixels at 4 bytes each make the 16 bytes of the image, with the hot spot at 1, 1.
    const CursorImage image{2, 2, 1, 1, std::vector<std::uint8_t>(16, 9)};
    send(MessageType::cursorImage, payloadOf(image.message()));
    send(MessageType::audioFormat, payloadOf(AudioFormat{48000, 2}.message()));
    // Audio has no inner structure to the client: the payload reaches the delegate byte for byte.
    send(MessageType::audio, {1, 2, 3, 4});
    send(MessageType::audioVolume, payloadOf(AudioVolume{0.5F, true}.message()));
    ASSERT_EQ(harness.delegate->cursorImages.size(), 1U);
    EXPECT_EQ(harness.delegate->cursorImages[0], image);
    EXPECT_EQ(harness.delegate->audioFormats, (std::vector<AudioFormat>{{48000, 2}}));
    EXPECT_EQ(harness.delegate->audio, (std::vector<std::vector<std::uint8_t>>{{1, 2, 3, 4}}));
    EXPECT_EQ(harness.delegate->volumes, (std::vector<AudioVolume>{{0.5F, true}}));
}

TEST_F(VessaClientWithScriptedHost, ARefineCountsItsBytesButNotAFrame) {
    trust();
    harness.start();
    sendConfig();
    const auto refine = test::oneTilePayload(9, TileFormat::bgra);
    send(MessageType::refine, refine);
    ASSERT_EQ(harness.delegate->frames.size(), 1U);
    // A refine arrives at the delegate like a frame, and the exact flag on its buffer tells the
    // two apart.
    EXPECT_TRUE(harness.delegate->frames[0].buffer->exact);
    // Two seconds bring one round of statistics, given to the delegate and sent to the host.
    harness.advance(2);
    ASSERT_EQ(harness.delegate->stats.size(), 1U);
    // A refine sharpens a picture that is already there, so counting it would raise the frame
    // rate, but its bytes did use the link.
    EXPECT_EQ(harness.delegate->stats[0].frames, 0);
    EXPECT_EQ(harness.delegate->stats[0].bytes, static_cast<std::int64_t>(refine.size()));
    EXPECT_EQ(host.count(MessageType::viewerStats), 1U);
}

TEST_F(VessaClientWithScriptedHost, AConfigurationOfTheSameSizeKeepsTheIdleBuffersAndANewSizeDropsThem) {
    trust();
    harness.start();
    sendConfig(128, 128);
    const std::size_t capacity = 4 * 4096;
    auto buffer = std::make_shared<TileBuffer>(capacity);
    // The address is noted before the buffer is moved into the pool. Getting the same address back
    // while the buffer is still alive proves it was reused.
    const TileBuffer* kept = buffer.get();
    harness.client->pool().give(std::move(buffer));
    auto exactBuffer = std::make_shared<TileBuffer>(16384);
    const TileBuffer* exactKept = exactBuffer.get();
    harness.client->exactPool().give(std::move(exactBuffer));
    sendConfig(128, 128);
    auto taken = harness.client->pool().take(capacity);
    EXPECT_EQ(taken.get(), kept);
    auto exactTaken = harness.client->exactPool().take(16384);
    EXPECT_EQ(exactTaken.get(), exactKept);
    // Watched rather than compared by address: once dropped, a new buffer may well get the same address.
    const std::weak_ptr<TileBuffer> watched = taken;
    const std::weak_ptr<TileBuffer> exactWatched = exactTaken;
    // Moving the last strong references into the pools leaves the weak pointers expired as soon as
    // a pool lets go.
    harness.client->pool().give(std::move(taken));
    harness.client->exactPool().give(std::move(exactTaken));
    sendConfig(256, 128);
    EXPECT_TRUE(watched.expired()) << "the idle buffer of the old size was kept";
    EXPECT_TRUE(exactWatched.expired()) << "the idle exact buffer of the old size was kept";
}

// However the connection ends, the renderer's buffers that came back are dropped before memory is handed
// back to the system, so that it can go; one that comes back later is not kept either.
TEST_F(VessaClientWithScriptedHost, ADisconnectEmptiesBothPoolsBeforeMemoryIsGivenBack) {
    struct Case {
        const char* name;
        // How the connection ends. It runs after the buffers have been returned, so the pools have
        // something to drop.
        std::function<void(ScriptedSession&)> end;
    };
    const Case cases[] = {
        {"the host closes the connection",
         [](ScriptedSession& t) {
             t.host.channel->close();
             t.harness.run();
         }},
        {"bad data",
         [](ScriptedSession& t) {
             // Tile 99 lies far outside the grid of a 128 by 128 picture, so this counts as bad
             // data.
             t.send(MessageType::frame, test::oneTilePayload(9, TileFormat::bc7, 99));
         }},
        {"the client stops", [](ScriptedSession& t) { t.harness.client->stop(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession t;
        t.trust();
        t.harness.start();
        t.sendConfig(128, 128);
        // Two frames and a refine between them: the first two fill one pool each, and the third is
        // held back as the late buffer.
        t.send(MessageType::frame, test::oneTilePayload(1, TileFormat::bc7));
        t.send(MessageType::refine, test::oneTilePayload(2, TileFormat::bgra));
        t.send(MessageType::frame, test::oneTilePayload(3, TileFormat::bc7));
        auto& frames = t.harness.delegate->frames;
        ASSERT_EQ(frames.size(), 3U);
        std::vector<std::weak_ptr<TileBuffer>> watched;
        for (std::size_t i = 0; i < 2; ++i) {
            watched.push_back(frames[i].buffer);
            // The buffer's own flag picks the pool, as the renderer's return would have to: frame
            // 0 goes to the ordinary pool and the refine to the exact one.
            VessaClient& client = *t.harness.client;
            (frames[i].buffer->exact ? client.exactPool() : client.pool()).give(std::move(frames[i].buffer));
        }
        std::shared_ptr<TileBuffer> late = std::move(frames[2].buffer);
        const std::weak_ptr<TileBuffer> lateWatched = late;
        ASSERT_FALSE(watched[0].expired());
        ASSERT_FALSE(watched[1].expired());
        std::vector<bool> emptiedAtGiveBack;
        // Looks at the buffers at the very moment memory is handed back. A check after the
        // disconnect could not tell whether the pools were emptied before or after that.
        t.harness.onGiveBackMemory = [&] {
            emptiedAtGiveBack.push_back(watched[0].expired() && watched[1].expired());
        };

        c.end(t);
        // One entry means memory was given back exactly once, and true means that both pools were
        // empty by then.
        EXPECT_EQ(emptiedAtGiveBack, std::vector<bool>{true});
        // The client still exists after each of these endings and accepts the buffer, but lets it
        // go instead of pooling it.
        t.harness.client->pool().give(std::move(late));
        EXPECT_TRUE(lateWatched.expired()) << "a buffer back after the disconnect was kept";
    }
}

TEST_F(VessaClientWithScriptedHost, APlainMessageOnTheCursorChannelClosesIt) {
    trust();
    harness.start();
    sendConfig();
    ASSERT_TRUE(cursor.hello);
    // The token from the configuration ties the cursor channel to the stream it belongs to.
    EXPECT_EQ(cursor.hello->token, 77U);
    ASSERT_EQ(cursor.types, (std::vector<MessageType>{MessageType::cursorHello, MessageType::ping}));
    // Goes out through the channel directly and so skips the encryption the client expects here by
    // now.
    cursor.channel->transmit(makeMessage(MessageType::cursor, CursorState{1, 1, true}.message()));
    harness.run();
    EXPECT_TRUE(cursor.closed);
    EXPECT_TRUE(harness.delegate->cursors.empty());
    EXPECT_FALSE(host.closed) << "the main connection stays";
    EXPECT_EQ(harness.delegate->lastState(), ClientState::streaming("Studio", "This Mac"));
}

TEST(VessaClientColourProfile, TheProfileGoesOncePerConnectionAndOnlyWhenItValidates) {
    ScriptedSession t;
    t.trust();
    // Set before there is a connection, so it would be sent after the first configuration if it
    // were valid. Ten bytes are too few for a profile.
    t.harness.client->setColourProfile(std::vector<std::uint8_t>(10, 1));
    t.harness.start();
    t.sendConfig();
    EXPECT_EQ(t.host.count(MessageType::colourProfile), 0U) << "a profile that does not validate is not sent";

    // The connection is already configured, so a valid profile goes out at once, without waiting
    // for another configuration.
    t.harness.client->setColourProfile(test::wireProfile(1));
    t.harness.run();
    ASSERT_EQ(t.host.count(MessageType::colourProfile), 1U);
    // Neither setting the same profile again nor a second configuration may send it twice.
    t.harness.client->setColourProfile(test::wireProfile(1));
    t.sendConfig();
    EXPECT_EQ(t.host.count(MessageType::colourProfile), 1U) << "the same profile, the same connection";

    t.harness.client->setColourProfile(test::wireProfile(2));
    t.harness.run();
    EXPECT_EQ(t.host.count(MessageType::colourProfile), 2U) << "the screen's profile changed";

    // A new connection carries it again, once configured.
    t.host.channel->close();
    // Runs past the 1.5 s wait to the new connection. The host's count is back at 0 there, and it
    // stays 0 until the configuration arrives.
    t.harness.advance(1.5);
    EXPECT_EQ(t.host.count(MessageType::colourProfile), 0U);
    t.sendConfig();
    EXPECT_EQ(t.host.count(MessageType::colourProfile), 1U);
}

TEST(VessaClientColourProfile, AViewerThatDoesNotDeclareProfilesNeverSendsOne) {
    // The features declared here leave out colour profiles. The profile set below is valid and the
    // host is trusted, so the missing declaration is what holds it back.
    ScriptedSession t(ViewerFeatures{ViewerFeatures::secure, ViewerFeatures::goodbye});
    t.trust();
    t.harness.start();
    t.harness.client->setColourProfile(test::wireProfile(1));
    t.sendConfig();
    EXPECT_EQ(t.host.count(MessageType::colourProfile), 0U);
}

} // namespace
} // namespace kestrova
