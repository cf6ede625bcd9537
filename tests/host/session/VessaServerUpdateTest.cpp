/*
 * Drives a VessaServer through scripted viewers and checks when it offers the viewer build it
 * carries, and what that offer delays or holds on to. A test sets the carried build, lets a viewer
 * connect and say hello, then judges the server by the messages the viewer received, the log and
 * the status notices. Time is the harness's own and moves when a test advances it, so viewers that
 * should stay connected send pings between the steps. Slow and stuck links are played by holding
 * back the host's sends. The last tests cover viewers that say hello in the clear and can't pair.
 */
#include "tests/fakes/TrickleConnection.h"
#include "tests/host/session/ScriptedViewer.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::makeHello;
using test::modernFeatures;
using test::ScriptedViewer;
using test::ServerHarness;

// A viewer with just these two can replace itself but can't pair; the tests send its hello with
// sendPlain right after connecting, with no offer or follow-up before it.
const ViewerFeatures legacyFeatures{ViewerFeatures::selfUpdate, ViewerFeatures::heartbeat};

class UpdateOffer : public ::testing::Test {
protected:
    void SetUp() override { h.start(); }

    // The update a viewer received: its build and archive.
    static std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>>
    updateOf(const ScriptedViewer& v) {
        for (const auto& message : v.messages) {
            if (message.type == MessageType::update) {
                ByteReader reader(message.payload);
                // The payload is the build in four bytes, then the archive up to the end, hence
                // the + 4 below: an archive of {7, 7, 7} arrives as seven bytes and comes back as
                // three.
                const std::uint32_t build = reader.u32();
                return std::make_pair(
                    build, std::vector<std::uint8_t>(message.payload.begin() + 4, message.payload.end()));
            }
        }
        // No update is a normal answer here, so callers check for a value before they look at the
        // build or the archive.
        return std::nullopt;
    }

    // For the tests that play a single scenario. The table tests start a fresh harness for each
    // case instead, so that a log line, notice or connection from one case can't satisfy the
    // checks of the next.
    ServerHarness h;
};

// An offer needs three things at once: a carried build, a viewer that can update itself, and a
// viewer build below the carried one. Each refused case breaks just one of them.
TEST_F(UpdateOffer, OnlyAnOlderSelfUpdatingViewerGetsTheCarriedBuild) {
    const std::vector<std::uint8_t> zip = {'P', 'K', 3, 4, 9, 9};
    struct Case {
        std::string what;
        bool carried;
        ViewerFeatures features;
        std::uint32_t viewerBuild;
        bool sent;
    };
    const ViewerFeatures withoutSelfUpdate = modernFeatures.subtracting(ViewerFeatures::selfUpdate);
    // The carried build is 200, so 199 and 200 sit on either side of the limit. 0xFFFFFFFF is the
    // largest build the field can hold; compared as a signed number it would be -1 and wrongly
    // look older.
    const Case cases[] = {
        {"older", true, modernFeatures, 199, true},
        {"much older", true, modernFeatures, 0, true},
        {"same build", true, modernFeatures, 200, false},
        {"newer", true, modernFeatures, 0xFFFFFFFF, false},
        {"cannot update itself", true, withoutSelfUpdate, 1, false},
        {"nothing carried", false, modernFeatures, 1, false},
    };
    for (const Case& c : cases) {
        ServerHarness fresh;
        fresh.start();
        if (c.carried) {
            fresh.server->setViewerUpdate(ViewerUpdate{200, zip});
        }
        ScriptedViewer viewer(fresh);
        viewer.open(false, makeHello("Desk", c.features, c.viewerBuild));
        const auto update = updateOf(viewer);
        EXPECT_EQ(update.has_value(), c.sent) << c.what;
        if (update) {
            EXPECT_EQ(update->first, 200U) << c.what;
            EXPECT_EQ(update->second, zip) << c.what;
            // The size is logged in whole kilobytes, rounded down, so the six bytes of this
            // archive show as 0 KB.
            EXPECT_TRUE(fresh.logged("Sending Desk the Kestrova Viewer update: build 200, 0 KB")) << c.what;
            // Pairing waits ten seconds after an update.
            EXPECT_EQ(viewer.count(MessageType::pairBegin), 0U) << c.what;
        } else {
            // Without an update nothing delays pairing: pairBegin is there although the clock was
            // not advanced.
            EXPECT_EQ(viewer.count(MessageType::pairBegin), 1U) << c.what;
        }
    }
}

TEST_F(UpdateOffer, AnArchiveThatFillsTheViewersLimitExactlyIsSentOneByteMoreIsNot) {
    struct Case {
        std::size_t size;
        bool sent;
        std::string line;
    };
    // The limit applies to the whole payload, build included: 33554428 + 4 = 33554432 bytes, which
    // is 32 MiB, still fits, and one byte more does not. Both sizes are just short of 32768 KB and
    // are logged as 32767, so the log text alone doesn't tell them apart by size.
    const Case cases[] = {
        {33554428, true, "Sending Desk the Kestrova Viewer update: build 300, 32767 KB"},
        {33554429, false, "Not sending the Kestrova Viewer update: at 32767 KB, viewers won't take it"},
    };
    for (const Case& c : cases) {
        ServerHarness fresh;
        fresh.start();
        // The build is above the viewer's 299 in both cases, which leaves the size as the one
        // possible reason for a refusal.
        fresh.server->setViewerUpdate(ViewerUpdate{300, std::vector<std::uint8_t>(c.size, 0x5A)});
        ScriptedViewer viewer(fresh);
        viewer.open(false, makeHello("Desk", modernFeatures, 299));
        const auto update = updateOf(viewer);
        ASSERT_EQ(update.has_value(), c.sent) << c.size;
        if (update) {
            EXPECT_EQ(update->second.size() + 4, 33554432U);
        }
        EXPECT_TRUE(fresh.logged(c.line)) << c.size << ": " << ::testing::PrintToString(fresh.log.lines());
    }
}

// Two viewers get the update and one leaves before its pairing begins. The one that stays must be
// asked exactly ten seconds after its own update, and the one that left must not turn up as
// wanting to pair.
TEST_F(UpdateOffer, PairingBeginsTenSecondsAfterTheUpdateIfTheViewerIsStillThere) {
    h.server->setViewerUpdate(ViewerUpdate{200, {1, 2, 3}});
    ScriptedViewer leaving(h);
    leaving.open(false, makeHello("Lounge", modernFeatures, 100));
    // Transfers start a few seconds apart.
    for (int second = 0; second < VessaServer::updateSpacingSeconds; ++second) {
        h.advance(1);
        leaving.send(MessageType::ping, {});
    }
    ScriptedViewer staying(h);
    staying.open(false, makeHello("Desk", modernFeatures, 100));
    ASSERT_TRUE(updateOf(staying) && updateOf(leaving));
    leaving.channel->close();
    // Nine steps of one second and then 0.9 make 9.9 seconds, just before pairing is due; the last
    // 0.1 reaches ten.
    for (int second = 0; second < 9; ++second) {
        h.advance(1);
        staying.send(MessageType::ping, {});
    }
    h.advance(0.9);
    EXPECT_EQ(staying.count(MessageType::pairBegin), 0U);
    h.advance(0.1);
    EXPECT_EQ(staying.count(MessageType::pairBegin), 1U);
    EXPECT_EQ(h.server->connectionCount(), 1U);
    // The fingerprint of the viewer's key is part of the logged line, so the text has to be built
    // from this viewer's own key to match anything.
    EXPECT_FALSE(
        h.logged("Lounge (key " + PairingCode::fingerprint(leaving.publicKey()) + ") wants to pair"));
}

// Over a slow link the update takes longer than the delay before pairing: the pairBegin, and with it the
// time the viewer gets for its nonce, waits until the network has taken the update.
TEST_F(UpdateOffer, OverASlowLinkPairingBeginsOnceTheUpdateHasGoneWhole) {
    const std::size_t archiveSize = std::size_t{12} << 20;
    h.server->setViewerUpdate(ViewerUpdate{200, std::vector<std::uint8_t>(archiveSize, 0x33)});
    // 512 KiB/s.
    const std::size_t partBytes = std::size_t{16} << 10;
    // One part of 16 KiB goes out 32 times a second, which gives 512 KiB/s; 12 MiB then need about
    // 24 seconds, well past the ten-second delay.
    const double partInterval = 1.0 / 32;
    ScriptedViewer viewer(h);
    viewer.address = "192.0.2.10";
    std::shared_ptr<test::TrickleConnection> link;
    // Wraps the host's end of the connection when the viewer connects and keeps a pointer to the
    // wrapper, so the test can change the speed later. It starts fast, so that the messages before
    // the hello cost no simulated time.
    viewer.hostLink = [&](std::shared_ptr<Connection> end) {
        link = std::make_shared<test::TrickleConnection>(std::move(end), partBytes, partInterval);
        link->slow = false;
        return link;
    };
    viewer.connect();
    viewer.sendOffer();
    viewer.sendFollowUp(false);
    // Has to come before the hello, because the hello is what makes the server send the update.
    link->slow = true;
    viewer.sendHello(makeHello("Desk", modernFeatures, 100));
    ASSERT_TRUE(h.logged("Sending Desk the Kestrova Viewer update: build 200, 12288 KB"));

    double arrived = -1;
    double began = -1;
    const double start = h.clock.now();
    // The 40 seconds leave room beyond the expected 24, and the loop ends early if the server
    // drops the viewer. Time moves in half-second steps, so both recorded times can be up to half
    // a second late.
    while (h.clock.now() - start < 40 && !viewer.closed) {
        viewer.send(MessageType::ping, {});
        h.advance(0.5);
        if (arrived < 0 && updateOf(viewer)) {
            arrived = h.clock.now() - start;
        }
        if (began < 0 && viewer.count(MessageType::pairBegin) == 1) {
            began = h.clock.now() - start;
            // Answered as soon as pairBegin is seen. Had the server started the wait for the nonce
            // while the update was still on its way, the time could have run out before the viewer
            // was able to answer.
            viewer.sendNonce();
        }
    }
    EXPECT_FALSE(viewer.closed);
    // Has to stop the test on failure: arrived stays -1 when no update came, and the next lines
    // take the update for granted.
    ASSERT_GT(arrived, 0);
    EXPECT_GT(arrived, 20.0); // 12 MiB at 512 KiB/s
    ASSERT_EQ(updateOf(viewer)->second.size(), archiveSize);
    // Equal is allowed, since the end of the update and pairBegin can fall into the same
    // half-second step.
    EXPECT_GE(began, arrived);
    ASSERT_EQ(h.requests.size(), 1U);
    EXPECT_EQ(h.requests[0].viewerName, "Desk");
}

// A viewer whose key is already in the store has no pairing to wait for, so the hello is reported
// at once, with the clock not advanced and the update sent as well.
TEST_F(UpdateOffer, AKnownViewerStreamsAtOnceUpdateOrNot) {
    h.server->setViewerUpdate(ViewerUpdate{200, {1, 2, 3}});
    ScriptedViewer viewer(h);
    h.store->add(viewer.publicKey(), "Desk");
    viewer.open(true, makeHello("Desk", modernFeatures, 100));
    EXPECT_TRUE(updateOf(viewer));
    EXPECT_EQ(h.hellos.size(), 1U);
}

// The backlog a viewer of makeHello's size may leave waiting for the network, an update aside.
std::size_t ordinaryBacklog() {
    const Hello hello = makeHello("Desk", modernFeatures);
    // Rounds up in both directions, because a partly covered tile counts as a whole one: a width
    // one pixel past a tile's edge adds another column.
    const std::size_t tiles =
        ((static_cast<std::size_t>(hello.pixelWidth) + Vessa::tileSize - 1) / Vessa::tileSize) *
        ((static_cast<std::size_t>(hello.pixelHeight) + Vessa::tileSize - 1) / Vessa::tileSize);
    return VessaServer::backlogBaseBytes + VessaServer::picturesQueued * tiles * (Vessa::tileBytes + 8);
}

// A known viewer that is sent the update and streams at once, with the host's sends on its connection
// confirmed only when the test says so (the update's first among them).
void openHolding(ServerHarness& h, ScriptedViewer& viewer) {
    h.store->add(viewer.publicKey(), "Desk");
    viewer.connect(true);
    viewer.sendOffer();
    viewer.sendFollowUp(true);
    // Switched on after the offer and follow-up have gone through and before the hello, so the
    // update is the first send to be held and takeOldest later confirms exactly that one.
    viewer.held->holding = true;
    viewer.sendHello(makeHello("Desk", modernFeatures, 100));
}

// The network takes the oldest send still waiting.
void takeOldest(ServerHarness& h, ScriptedViewer& viewer) {
    // The callback is moved out and its entry erased before it runs, so a send that it sets off
    // can join the list without disturbing the one being worked on. An entry may have no callback.
    auto taken = std::move(viewer.held->held.front());
    viewer.held->held.erase(viewer.held->held.begin());
    if (taken) {
        taken(std::nullopt);
    }
    h.run();
}

TEST_F(UpdateOffer, TheBacklogMakesRoomForAnUpdateOnlyUntilTheNetworkTookIt) {
    const std::size_t megabyte = std::size_t{1} << 20;
    struct Case {
        std::string what;
        bool updateTaken;
        // Bytes sent to the stream after the update; the network takes none of them.
        std::size_t burst;
        bool dropped;
    };
    // In the first case the 8 MiB update and the burst together are far over the ordinary limit,
    // so it passes just if the update is counted apart. The other two show that this extra room
    // ends with the confirmation, whichever side of the limit the burst is on.
    const Case cases[] = {
        {"a burst within the ordinary limit fits beside a waiting update", false,
         ordinaryBacklog() - megabyte, false},
        {"a burst within the ordinary limit fits once the update was taken", true,
         ordinaryBacklog() - megabyte, false},
        {"a burst past the ordinary limit is refused once the update was taken", true,
         ordinaryBacklog() + megabyte, true},
    };
    // The header is taken off the payload so that a whole message comes to one megabyte.
    const std::vector<std::uint8_t> piece =
        makeMessage(MessageType::frame, std::vector<std::uint8_t>(megabyte - Vessa::headerSize, 7));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerHarness fresh;
        fresh.start();
        fresh.server->setViewerUpdate(ViewerUpdate{200, std::vector<std::uint8_t>(8 * megabyte, 0x5A)});
        ScriptedViewer viewer(fresh);
        openHolding(fresh, viewer);
        ASSERT_TRUE(fresh.server->hasStreamingPeer());
        ASSERT_EQ(viewer.held->held.size(), 1U) << "the update waits for the network";
        if (c.updateTaken) {
            takeOldest(fresh, viewer);
        }
        // Sends as many whole pieces as fit into the burst. What is left over is less than one
        // piece, so a burst of the limit plus one megabyte still ends above the limit.
        for (std::size_t sent = 0; sent + piece.size() <= c.burst; sent += piece.size()) {
            fresh.server->sendToStream(piece);
        }
        fresh.run();
        EXPECT_EQ(viewer.closed, c.dropped);
        EXPECT_EQ(fresh.logged("Dropping a viewer connection: Desk stopped reading"), c.dropped);
    }
}

// Memory is given back some seconds after the transfer ended, not at its end, and once per update,
// however it ended. A viewer that was sent none causes nothing.
TEST_F(UpdateOffer, MemoryGoesBackOnceTheConnectionLetGoOfAnUpdateTakenWholeOrCut) {
    enum class End { taken, viewerLeft, stoppedReading };
    struct Case {
        std::string what;
        bool updateSent;
        End end;
        int givenBack;
    };
    const Case cases[] = {
        {"the viewer took the update whole", true, End::taken, 1},
        {"the viewer left in the middle of it", true, End::viewerLeft, 1},
        {"the viewer stopped reading it and was dropped", true, End::stoppedReading, 1},
        {"a viewer that was sent no update left", false, End::viewerLeft, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerHarness fresh;
        fresh.start();
        // The viewer reports build 100, so carrying 100 gives a server that has an update but does
        // not send it.
        fresh.server->setViewerUpdate(
            ViewerUpdate{c.updateSent ? 200U : 100U, std::vector<std::uint8_t>(1 << 20, 1)});
        ScriptedViewer viewer(fresh);
        openHolding(fresh, viewer);
        ASSERT_EQ(updateOf(viewer).has_value(), c.updateSent);
        for (int second = 0; second < 3; ++second) {
            viewer.send(MessageType::ping, {});
            fresh.advance(1);
        }
        EXPECT_EQ(fresh.memoryGivenBack, 0) << "nothing while the transfer runs";

        switch (c.end) {
        case End::taken:
            takeOldest(fresh, viewer);
            break;
        case End::viewerLeft:
            viewer.channel->close();
            fresh.run();
            break;
        case End::stoppedReading:
            // The viewer goes on sending pings while it takes nothing, so the drop comes from the
            // stuck sends and not from silence.
            ASSERT_GT(viewer.secondsUntilClosed(60, [&] { viewer.send(MessageType::ping, {}); }), 0);
            break;
        }
        EXPECT_EQ(fresh.memoryGivenBack, 0) << "the connection may still hold the update's bytes";
        for (int second = 0; second < 10; ++second) {
            if (!viewer.closed) {
                viewer.send(MessageType::ping, {});
            }
            fresh.advance(1);
            // Checked after the step, when second + 1 seconds have passed, so the delay is over by
            // then. The steps after it show that memory isn't given back again.
            if (second == static_cast<int>(VessaServer::updateLetGoSeconds)) {
                EXPECT_EQ(fresh.memoryGivenBack, c.givenBack) << "once it has let go of them";
            }
        }
        EXPECT_EQ(fresh.memoryGivenBack, c.givenBack) << "and only once";
    }
}

// Viewers too old to pair.

TEST_F(UpdateOffer, AnOldViewerIsOfferedTheUpdateInTheClearAndToldAboutOnTheStatusLine) {
    h.server->setViewerUpdate(ViewerUpdate{200, {7, 7, 7}});
    ScriptedViewer old(h);
    old.connect();
    old.sendPlain(MessageType::hello, makeHello("Old", legacyFeatures, 50).encoded());
    // The update is the whole answer to a hello in the clear: no pairBegin and nothing of a stream
    // beside it.
    ASSERT_EQ(old.types(), std::vector<MessageType>{MessageType::update});
    EXPECT_EQ(updateOf(old)->second, (std::vector<std::uint8_t>{7, 7, 7}));
    EXPECT_TRUE(h.logged("Old runs Kestrova Viewer build 50, which can't pair"));
    EXPECT_EQ(h.notices, (std::vector<std::optional<std::string>>{"Updating Kestrova Viewer on Old\u2026"}));
    // It is answered nothing more and never streams.
    old.sendPlain(MessageType::ack, {1, 0, 0, 0});
    old.sendPlain(MessageType::handshake, std::vector<std::uint8_t>(65, 1));
    // Ten seconds is when a modern viewer would be asked to pair. This one is asked nothing and
    // stays connected, though it sends no pings.
    h.advance(10);
    EXPECT_EQ(old.types(), std::vector<MessageType>{MessageType::update});
    EXPECT_FALSE(old.closed);
    EXPECT_TRUE(h.hellos.empty());
    old.channel->close();
    h.run();
    // An empty notice clears the status line once the viewer that caused it has left.
    EXPECT_EQ(h.notices.back(), std::nullopt);
}

TEST_F(UpdateOffer, AnOldViewerThatCannotBeUpdatedIsToldToGetTheLatest) {
    struct Case {
        std::optional<ViewerUpdate> carried;
        ViewerFeatures features;
    };
    // Three reasons for having no update to offer: nothing is carried, the viewer can't update
    // itself, or the carried build 50 is no newer than the viewer's own 50. The outcome is the
    // same notice and no message.
    for (const Case& c : {Case{std::nullopt, legacyFeatures}, Case{ViewerUpdate{200, {1}}, ViewerFeatures{}},
                          Case{ViewerUpdate{50, {1}}, legacyFeatures}}) {
        ServerHarness fresh;
        fresh.start();
        fresh.server->setViewerUpdate(c.carried);
        ScriptedViewer old(fresh);
        old.connect();
        old.sendPlain(MessageType::hello, makeHello("Old", c.features, 50).encoded());
        EXPECT_TRUE(old.messages.empty());
        EXPECT_EQ(fresh.notices, (std::vector<std::optional<std::string>>{
                                     "Old needs the latest Kestrova Viewer to pair with this Mac"}));
    }
}

// The status line belongs to the viewer that set it last. A close clears the line if that viewer
// still owns it, and otherwise leaves it as it is.
TEST_F(UpdateOffer, OnlyThePeerThatSetTheNoticeClearsItWhenItCloses) {
    ScriptedViewer old(h);
    old.connect();
    old.sendPlain(MessageType::hello, makeHello("Old", legacyFeatures, 50).encoded());
    ASSERT_EQ(h.notices.size(), 1U);

    // A pairing that ends before its question leaves the old viewer's notice alone.
    ScriptedViewer early(h);
    early.open(false, makeHello("Desk", modernFeatures));
    early.channel->close();
    h.run();
    // The 2 fits the second viewer to connect to this harness; its pairing is cancelled without a
    // new notice, as it had not yet sent its nonce.
    EXPECT_EQ(h.cancelled, std::vector<int>{2});
    EXPECT_EQ(h.notices.size(), 1U);

    // Once a pairing shows its own notice, the old viewer's leaving does not clear it.
    ScriptedViewer pairing(h);
    pairing.open(false, makeHello("Lounge", modernFeatures));
    pairing.sendNonce();
    ASSERT_EQ(h.notices.back(), "Enter the code shown on Lounge to pair with it");
    old.channel->close();
    h.run();
    EXPECT_EQ(h.notices.back(), "Enter the code shown on Lounge to pair with it");
    pairing.channel->close();
    h.run();
    EXPECT_EQ(h.notices.back(), std::nullopt);
}

} // namespace
} // namespace kestrova
