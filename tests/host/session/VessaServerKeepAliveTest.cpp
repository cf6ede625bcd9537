/*
 * Measures how long the server keeps a silent connection in each state: unopened, old viewer,
 * pairing, parked, streaming, and a cursor channel. Scripted viewers bring a connection into the
 * state, then virtual time is advanced until the server closes it or the limit has clearly passed.
 * Pings going out are counted as well, and what a viewer sends in return, even part of a message,
 * counts as a sign of life.
 */
#include "core/messages/ColourProfileMessage.h"
#include "tests/fakes/TrickleConnection.h"
#include "tests/host/session/ScriptedCursor.h"
#include "tests/host/session/ScriptedViewer.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::makeHello;
using test::modernFeatures;
using test::ScriptedViewer;
using test::ServerHarness;

// The keep-alive ticks every second from start; connections here open at the start, so "more than N
// seconds" is first true at the tick N + 1.
class KeepAlive : public ::testing::Test {
protected:
    void SetUp() override { h.start(); }

    ServerHarness h;
};

TEST_F(KeepAlive, ASilentNewConnectionIsClosedAfterTenSecondsWithoutALine) {
    ScriptedViewer viewer(h);
    viewer.connect();
    EXPECT_EQ(viewer.secondsUntilClosed(100), 11);
    EXPECT_TRUE(viewer.messages.empty());
    EXPECT_TRUE(h.log.lines().empty());
}

TEST_F(KeepAlive, AnOldViewerIsClosedAfterSixtySecondsAndNeverPinged) {
    ScriptedViewer viewer(h);
    viewer.connect();
    // No feature flags are declared and the hello goes in the clear. With the modern flags the
    // server would refuse a plain hello, and the sixty-second limit would not be reached.
    viewer.sendPlain(MessageType::hello, makeHello("Old", ViewerFeatures{}, 50).encoded());
    EXPECT_EQ(viewer.secondsUntilClosed(100), 61);
    EXPECT_EQ(viewer.count(MessageType::ping), 0U);
    EXPECT_EQ(h.notices.back(), std::nullopt);
}

// The states differ, but share one limit once the connection is secured. Only the name in the log
// line varies: before a hello has come there is none, so the line says "A viewer".
TEST_F(KeepAlive, SilenceEndsSecuredPairingAndParkedConnectionsAfterFiveSeconds) {
    struct Case {
        std::string what;
        std::function<void(ScriptedViewer&)> open;
        std::string line;
    };
    const Case cases[] = {
        {"secured without hello",
         [](ScriptedViewer& v) {
             v.connect();
             v.sendOffer();
         },
         "A viewer stopped responding"},
        {"secured waiting for pairing after an update",
         [this](ScriptedViewer& v) {
             h.server->setViewerUpdate(ViewerUpdate{200, {1}});
             v.open(false, makeHello("Desk", modernFeatures, 100));
         },
         "Desk stopped responding"},
        {"pairing", [](ScriptedViewer& v) { v.open(false, makeHello("Desk", modernFeatures)); },
         "Desk stopped responding"},
        {"parked",
         [this](ScriptedViewer& v) {
             h.store->add(v.publicKey(), "Desk");
             h.server->pause();
             v.open(true, makeHello("Desk", modernFeatures));
         },
         "Desk stopped responding"},
    };
    for (const Case& c : cases) {
        ScriptedViewer viewer(h);
        c.open(viewer);
        // Taken after the opening, so that only pings sent during the silence are counted: ticks 1
        // to 5 ping, and tick 6 closes.
        const std::size_t pingsBefore = viewer.count(MessageType::ping);
        // Pinged every second while the silence lasts up to five seconds, then closed.
        EXPECT_EQ(viewer.secondsUntilClosed(100), 6) << c.what;
        EXPECT_EQ(viewer.count(MessageType::ping) - pingsBefore, 5U) << c.what;
        EXPECT_TRUE(h.logged(c.line)) << c.what;
        // Undoes what a case may have changed, since the harness is shared: a server left paused
        // or still carrying an update would put the next case into another state.
        h.server->resume();
        h.server->setViewerUpdate(std::nullopt);
        h.run();
    }
}

TEST_F(KeepAlive, AnsweringKeepsAConnectionOpen) {
    ScriptedViewer viewer(h);
    viewer.open(false, makeHello("Desk", modernFeatures));
    // Waiting for the user's answer; a pairing still without the viewer's nonce would end sooner.
    viewer.sendNonce();
    // One message a second keeps the silence well under five seconds, so the connection outlives
    // the limit four times over and is pinged at each of the 20 ticks.
    for (int i = 0; i < 20; ++i) {
        h.advance(1);
        viewer.send(MessageType::ping, {});
    }
    EXPECT_FALSE(viewer.closed);
    EXPECT_EQ(viewer.count(MessageType::ping), 20U);
}

TEST_F(KeepAlive, AStreamingViewerIsTimedOutOnlyWhenItDeclaresHeartbeats) {
    ScriptedViewer quiet(h);
    h.store->add(quiet.publicKey(), "Quiet");
    // Heartbeats are missing from these flags. The server still pings such a viewer every second,
    // but does not take its silence for absence.
    quiet.open(true, makeHello("Quiet", ViewerFeatures{ViewerFeatures::secure, ViewerFeatures::goodbye}));
    ASSERT_EQ(h.hellos.size(), 1U);
    h.advance(30);
    EXPECT_FALSE(quiet.closed);
    EXPECT_EQ(quiet.count(MessageType::ping), 30U);
    // Ends the first stream, so that the second viewer's disconnection is counted on its own: 1
    // here, 2 after the timeout.
    quiet.channel->close();
    h.run();
    EXPECT_EQ(h.disconnects, 1);

    ScriptedViewer beating(h);
    h.store->add(beating.publicKey(), "Beating");
    beating.open(true, makeHello("Beating", modernFeatures));
    ASSERT_EQ(h.hellos.size(), 2U);
    EXPECT_EQ(beating.secondsUntilClosed(100), 6);
    EXPECT_TRUE(h.logged("Beating stopped responding"));
    EXPECT_EQ(h.disconnects, 2);
}

// A colour profile of the largest size over a slow link takes longer than the silence limit, and the
// viewer's pings wait behind it: the bytes still arriving show that it is there. One that stops sending in
// the middle is not.
TEST_F(KeepAlive, AStreamingViewerSendingItsProfileOverASlowLinkIsKeptWhileItsBytesArrive) {
    struct Case {
        const char* name;
        bool viewerGoesQuiet;
    };
    std::vector<std::uint8_t> profile(ColourProfileMessage::maxSize, 0x11);
    // An ICC profile carries the signature "acsp" at byte 36; the rest of this one is filler.
    std::copy_n("acsp", 4, profile.begin() + 36);
    // 64 KiB every eighth of a second: the profile takes about eight seconds.
    const std::size_t partBytes = std::size_t{64} << 10;
    const double partInterval = 0.125;
    for (const Case c :
         {Case{"bytes keep arriving", false}, Case{"the viewer goes quiet in the middle", true}}) {
        SCOPED_TRACE(c.name);
        // Each case has its own harness, because the checks on the log and on received profiles
        // look at everything since the start.
        ServerHarness fresh;
        fresh.start();
        ScriptedViewer viewer(fresh);
        std::shared_ptr<test::TrickleConnection> link;
        viewer.viewerLink = [&](std::shared_ptr<Connection> end) {
            link = std::make_shared<test::TrickleConnection>(std::move(end), partBytes, partInterval);
            // The link stays fast until the viewer is streaming, so that only the profile is
            // slowed and not the handshake and hello.
            link->slow = false;
            return link;
        };
        fresh.store->add(viewer.publicKey(), "Desk");
        viewer.open(true, makeHello("Desk", modernFeatures));
        ASSERT_EQ(fresh.hellos.size(), 1U);
        link->slow = true;
        viewer.send(MessageType::colourProfile, profile);
        // Twelve seconds leave room for both outcomes: the profile is through after about eight,
        // and a viewer quiet from second 3 passes the five-second limit around second 9.
        for (double elapsed = 0; elapsed < 12 && !viewer.closed; elapsed += partInterval) {
            if (c.viewerGoesQuiet && elapsed >= 3) {
                link->flowing = false;
            }
            // Every eighth step is one second. The interval of 0.125 is exact in binary, so the
            // division gives whole steps without drift.
            if (static_cast<int>(elapsed / partInterval) % 8 == 0) {
                viewer.send(MessageType::ping, {});
            }
            fresh.advance(partInterval);
        }
        if (c.viewerGoesQuiet) {
            EXPECT_TRUE(viewer.closed);
            EXPECT_TRUE(fresh.logged("Desk stopped responding"));
            EXPECT_TRUE(fresh.profiles.empty());
            continue;
        }
        EXPECT_FALSE(viewer.closed);
        EXPECT_FALSE(fresh.logged("Desk stopped responding"));
        ASSERT_EQ(fresh.profiles.size(), 1U);
        EXPECT_EQ(fresh.profiles[0], profile);
    }
}

TEST_F(KeepAlive, AnUnpromotedCursorChannelIsClosedAfterTenSeconds) {
    ScriptedViewer viewer(h);
    h.store->add(viewer.publicKey(), "Desk");
    // Without heartbeats declared, the viewer itself may stay silent through the eleven seconds
    // below, and only the cursor channel is closed.
    viewer.open(true, makeHello("Desk", ViewerFeatures{ViewerFeatures::secure}));
    test::ScriptedCursor cursor(h, *viewer.keys);
    // The channel opens with the token of the running stream, so the viewer must be streaming
    // first.
    cursor.open(h.server->token(), test::freshSalt());
    ASSERT_FALSE(cursor.closed);
    for (int i = 0; i < 10; ++i) {
        h.advance(1);
    }
    EXPECT_FALSE(cursor.closed);
    h.advance(1);
    EXPECT_TRUE(cursor.closed);
    EXPECT_FALSE(viewer.closed);
}

} // namespace
} // namespace kestrova
