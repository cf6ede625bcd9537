/*
 * Drives the viewer client through finding a host, picking a link, streaming, losing the
 * connection and coming back, with a harness that records what the client asks for and reports. A
 * test publishes browse results or names a fixed host, then moves virtual time and compares the
 * recorded targets, parameters, states and log lines. Time moves through advance(), so a limit is
 * pinned from both sides: nothing just before it, the change exactly on it. Connections come from
 * the harness's makeConnection, which a test replaces to stall, to reach a scripted host, or to
 * route by interface. Replacing it affects later attempts, so it has to happen before the retry
 * that should see it.
 */
#include "core/messages/Goodbye.h"
#include "tests/fakes/StalledConnection.h"
#include "tests/viewer/client/ClientHarness.h"

#include <gtest/gtest.h>

// Discovery, link choice and the connection's lifecycle on virtual time, with browsers the test feeds.

namespace kestrova {
namespace {

using test::ClientHarness;
using test::interfaceOf;
using test::ScriptedCursorEnd;
using test::ScriptedHost;
using test::serviceResult;

// The five interfaces cover the ranks the choice is made from. The bridge and the tunnel share the
// type "other", yet the tests expect the label "Thunderbolt Bridge" for bridge0 and the bare name
// for tun0, so the type alone does not settle the label.
const NetworkInterface bridge = interfaceOf("bridge0", InterfaceType::other);
const NetworkInterface thunderbolt = interfaceOf("thunderbolt0", InterfaceType::other, true);
const NetworkInterface ethernet = interfaceOf("eth0", InterfaceType::wiredEthernet);
const NetworkInterface wifi = interfaceOf("wlan0", InterfaceType::wifi);
const NetworkInterface tunnel = interfaceOf("tun0", InterfaceType::other);

// Ignores where it is told to connect and hands out a connection that makes no progress, so the
// client stays at "connecting" until its own time limit ends the attempt.
std::shared_ptr<Connection> stalled(const NetworkTarget&, const TcpParameters&) {
    return std::make_shared<test::StalledConnection>();
}

TEST(VessaClientLifecycle, BrowsingConnectsToTheResultOnTheFastestLink) {
    struct Case {
        std::string name;
        std::vector<BrowseResult> results;
        std::string chosen;
        // The interface the connection must be bound to. It is empty when the chosen result lists
        // no interfaces, and the connection is then left unbound.
        std::optional<std::string> interface;
        // The link's label as shown to the user. Without one, the state carries no link and the
        // log line drops its "over ..." part.
        std::optional<std::string> link;
    };
    // Each case gives the published results and the one expected to win. In "across results", Slow
    // is on Wi-Fi and Fast on the tunnel: the tunnel ranks higher, so Fast is chosen over tun0
    // although it comes second. In "first of equals" both are on Ethernet, and the order of the
    // results decides.
    const std::vector<Case> cases = {
        {"bridge before Wi-Fi",
         {serviceResult("Studio", {wifi, bridge})},
         "Studio",
         "bridge0",
         "Thunderbolt Bridge"},
        {"Thunderbolt port",
         {serviceResult("Studio", {ethernet, thunderbolt})},
         "Studio",
         "thunderbolt0",
         "Thunderbolt Bridge"},
        {"Ethernet before Wi-Fi", {serviceResult("Studio", {wifi, ethernet})}, "Studio", "eth0", "Ethernet"},
        {"across results",
         {serviceResult("Slow", {wifi}), serviceResult("Fast", {tunnel})},
         "Fast",
         "tun0",
         "tun0"},
        {"first of equals",
         {serviceResult("First", {ethernet}), serviceResult("Second", {ethernet})},
         "First",
         "eth0",
         "Ethernet"},
        {"no interfaces last",
         {serviceResult("Bare", {}), serviceResult("Air", {wifi})},
         "Air",
         "wlan0",
         "Wi-Fi"},
        {"no interfaces alone", {serviceResult("Bare", {})}, "Bare", std::nullopt, std::nullopt},
        {"not a service",
         {BrowseResult{Endpoint{"10.0.0.2", 47810}, {ethernet}}},
         "host",
         "eth0",
         "Ethernet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case keeps the counts of browsers and targets starting from
        // zero.
        ClientHarness harness;
        harness.makeConnection = stalled;
        harness.start();
        EXPECT_EQ(harness.delegate->stateTexts(), std::vector<std::string>{"searching"});
        EXPECT_TRUE(
            harness.logged("Looking for Kestrova\u2026 Connect this iMac to your Mac with a Thunderbolt or "
                           "Ethernet cable and open Kestrova there."));
        ASSERT_EQ(harness.browsers.count(), 1U);
        EXPECT_EQ(harness.browsers.last()->type, "_imacvessa._tcp");
        // The search itself is not tied to an interface; a particular one is required only once a
        // result has been chosen.
        EXPECT_FALSE(harness.browsers.last()->parameters.requiredInterface);

        harness.found(c.results);
        // Asserted rather than expected, because the next line indexes the parameters recorded for
        // this connection.
        ASSERT_EQ(harness.targets.size(), 1U);
        EXPECT_EQ(harness.parameters[0].requiredInterface, c.interface);
        EXPECT_EQ(harness.delegate->lastState(), ClientState::connecting(c.chosen, c.link));
        EXPECT_TRUE(harness.logged(c.link ? "Connecting to " + c.chosen + " over " + *c.link + "\u2026"
                                          : "Connecting to " + c.chosen + "\u2026"));
        EXPECT_TRUE(harness.browsers.last()->cancelled) << "browsing stops once a result is chosen";

        // Later results change nothing while connected.
        harness.browsers.last()->cancelled = false;
        // The cancelled flag was put back by hand just above, so the browser looks live again when
        // it delivers a bridge result, the kind that would win a fresh choice. The count of
        // targets must still stay at one.
        harness.found({serviceResult("Other", {bridge})});
        EXPECT_EQ(harness.targets.size(), 1U);
    }
}

TEST(VessaClientLifecycle, AFixedHostIsConnectedWithoutBrowsingOrLookingForAFasterLink) {
    // Giving a host in the options replaces discovery: the client goes straight to that endpoint
    // and port.
    ClientHarness harness(ClientOptions{std::string("studio.local"), 4000});
    harness.pairBoth();
    harness.start();
    EXPECT_EQ(harness.browsers.count(), 0U);
    EXPECT_EQ(harness.delegate->count<ClientState::Searching>(), 0U);
    ASSERT_FALSE(harness.targets.empty());
    EXPECT_EQ(harness.targets[0], NetworkTarget(Endpoint{"studio.local", 4000}));
    // No browse result was involved, so there is no interface to bind the connection to.
    EXPECT_FALSE(harness.parameters[0].requiredInterface);
    EXPECT_EQ(harness.delegate->lastState(), ClientState::streaming("studio.local", "This Mac"));
    // Streaming from a discovered host on a lesser link starts a second browser. Ten seconds of
    // streaming from a fixed host must not.
    harness.advance(10);
    EXPECT_EQ(harness.browsers.count(), 0U);
}

TEST(VessaClientLifecycle, StoppingClosesTheConnectionAndNeitherReportsNorRetries) {
    ClientHarness harness(ClientOptions{std::string("studio.local"), 4000});
    harness.pairBoth();
    harness.start();
    ASSERT_EQ(harness.delegate->lastState(), ClientState::streaming("studio.local", "This Mac"));
    // The counts are taken while streaming, so whatever stop() adds to them, at once or later,
    // shows as a difference.
    const auto states = harness.delegate->states.size();
    const auto disconnects = harness.delegate->disconnects.size();
    const auto connections = harness.targets.size(); // the stream's and the pointer's
    harness.client->stop();
    harness.run();
    // Covers the pointer's connection as well as the stream's; one left open would keep talking to
    // the host after the stop.
    for (const auto& connection : harness.connections) {
        EXPECT_EQ(connection->state(), Connection::State::cancelled);
    }
    // Thirty seconds is far beyond the 1.5 s after which a lost connection is retried, so a retry
    // left scheduled by stop() would show up here as a new target.
    harness.advance(30);
    EXPECT_EQ(harness.delegate->states.size(), states);
    EXPECT_EQ(harness.delegate->disconnects.size(), disconnects);
    EXPECT_EQ(harness.targets.size(), connections);
}

TEST(VessaClientLifecycle, AConnectionNotReadyWithinSixSecondsIsLostAndRediscovered) {
    ClientHarness harness;
    harness.makeConnection = stalled;
    harness.start();
    harness.found({serviceResult("Studio", {ethernet})});
    // 5.9 s and then 0.1 s add up to the limit of 6 s. Checking just before it proves that the
    // client does not give up early.
    harness.advance(5.9);
    EXPECT_EQ(harness.delegate->count<ClientState::Lost>(), 0U);
    harness.advance(0.1);
    EXPECT_EQ(harness.delegate->lastState(), ClientState::lost("Studio", "Timed out connecting to Studio"));
    EXPECT_TRUE(harness.logged("Timed out connecting to Studio Retrying\u2026"));
    EXPECT_EQ(harness.delegate->disconnects.size(), 1U);
    // The retry is due 1.5 s after the loss: at 1.4 s there is still the first browser, and the
    // last 0.1 s brings the second. The client searches again rather than reusing the old result,
    // as the host may have moved to another link.
    harness.advance(1.4);
    EXPECT_EQ(harness.browsers.count(), 1U);
    harness.advance(0.1);
    EXPECT_EQ(harness.browsers.count(), 2U);
    EXPECT_EQ(harness.delegate->lastState(), ClientState::searching());
}

// (A host not yet trusted is held to the limit either way: see the hostile tests.)
TEST(VessaClientLifecycle, ATrustedHostThatPingedAndFellSilentIsLostButOneThatNeverPingsIsKept) {
    // The same silence is played twice; the difference is whether the host ever sent a ping.
    for (const bool pings : {true, false}) {
        SCOPED_TRACE(pings ? "pings" : "never pings");
        ClientHarness harness(ClientOptions{std::string("Studio"), Vessa::defaultPort});
        ScriptedHost host(harness.server.queue, harness.server.clock);
        ScriptedCursorEnd cursor(harness.server.queue, harness.server.clock);
        // Knowing the host's key beforehand is what makes it trusted here, so no pairing is
        // needed.
        harness.store->add(host.publicKey(), "Studio");
        harness.useScriptedHost(host, cursor);
        harness.start();
        if (pings) {
            // One ping shows that this host does send them, and from then on its silence counts
            // against it.
            host.send(MessageType::ping, {});
            harness.run();
        }
        harness.advance(4);
        EXPECT_EQ(harness.delegate->count<ClientState::Lost>(), 0U);
        EXPECT_GE(host.count(MessageType::ping), 4U) << "the viewer pings every second";
        // After the 4 s above, the host that pinged reaches 5 s of silence and is lost. The one
        // that never pinged is left for 34 s in all and must still be connected.
        harness.advance(pings ? 1 : 30);
        if (pings) {
            EXPECT_EQ(harness.delegate->lastState(),
                      ClientState::lost("Studio", "The host stopped responding"));
            EXPECT_TRUE(harness.logged("The host stopped responding Retrying\u2026"));
        } else {
            EXPECT_EQ(harness.delegate->count<ClientState::Lost>(), 0U);
            EXPECT_FALSE(host.closed);
        }
    }
}

// After a goodbye every later loss shows the goodbye, until a configuration or a pairing begins.
TEST(VessaClientLifecycle, AGoodbyeStaysShownThroughLossesUntilAConfigurationOrPairing) {
    for (const bool pairs : {false, true}) {
        SCOPED_TRACE(pairs ? "pairing clears it" : "a configuration clears it");
        ClientHarness harness(ClientOptions{std::string("Studio"), Vessa::defaultPort});
        ScriptedHost host(harness.server.queue, harness.server.clock);
        ScriptedCursorEnd cursor(harness.server.queue, harness.server.clock);
        harness.store->add(host.publicKey(), "Studio");
        harness.useScriptedHost(host, cursor);
        // Kept so that the scripted host can be put back after the stretch in which connections
        // stall.
        const auto scripted = harness.makeConnection;
        harness.start();
        // The configuration starts the stream, and the goodbye, whose payload is one byte holding
        // the reason, then stops it.
        host.send(MessageType::config, StreamConfig{640, 480, 5, StreamColour::displayP3}.encoded());
        host.send(MessageType::goodbye, {std::uint8_t(Goodbye::Reason::quitting)});
        harness.run();
        const ClientState quitting = ClientState::stopped("Studio", Goodbye::Reason::quitting);
        EXPECT_EQ(harness.delegate->lastState(), quitting);
        EXPECT_TRUE(harness.logged("Studio stopped the picture: quitting"));

        // The loss is logged together with its retry, but the state shown remains the goodbye,
        // which tells the user more than a closed connection would.
        host.channel->close();
        harness.run();
        EXPECT_EQ(harness.delegate->lastState(), quitting);
        EXPECT_TRUE(harness.logged("The host closed the connection Retrying\u2026"));

        // The host stays away: the attempts time out, and still the goodbye is shown.
        harness.makeConnection = stalled;
        // 1.5 s until the retry starts and 6 s until that stalled attempt times out, 7.5 s in all.
        harness.advance(1.5 + 6);
        EXPECT_TRUE(harness.logged("Timed out connecting to Studio Retrying\u2026"));
        EXPECT_EQ(harness.delegate->lastState(), quitting);
        EXPECT_EQ(harness.delegate->count<ClientState::Lost>(), 0U);

        // Must be put back before the next 1.5 s run out, or the retry would get another stalled
        // connection and never reach the host.
        harness.makeConnection = scripted;
        // A host that knows the viewer has no reason to pair, so the pairing round makes it forget
        // the viewer first.
        host.knowsViewer = !pairs;
        harness.advance(1.5);
        if (pairs) {
            host.beginPairing("Studio");
        } else {
            host.send(MessageType::config, StreamConfig{640, 480, 6, StreamColour::displayP3}.encoded());
        }
        // Lets the client handle the message before the channel closes. The loss that follows is
        // then the first one after the goodbye was cleared, and it shows its own reason again.
        harness.run();
        host.channel->close();
        harness.run();
        EXPECT_EQ(harness.delegate->lastState(),
                  ClientState::lost("Studio", "The host closed the connection"));
    }
}

TEST(VessaClientLifecycle, StreamingOverWiFiMovesToEthernetWhenTheSameHostShowsUpThere) {
    ClientHarness harness;
    // Makes both ends trust each other, so the stream starts without a pairing in between.
    harness.pairBoth();
    harness.start();
    harness.found({serviceResult("Studio", {wifi})});
    EXPECT_EQ(harness.delegate->lastState(), ClientState::streaming("Studio", "Wi-Fi"));
    ASSERT_EQ(harness.browsers.count(), 2U) << "a second browser looks for a faster link";
    // Held on to because last() will mean a different browser once the client has switched links
    // and begun looking again.
    const auto faster = harness.browsers.last();
    EXPECT_FALSE(faster->cancelled);

    // Another host, or the same one on no better link, changes nothing.
    faster->publish({serviceResult("Other", {ethernet}), serviceResult("Studio", {wifi}),
                     serviceResult("Studio Two", {bridge})});
    harness.run();
    // Still the two connections made over Wi-Fi: a better link to "Other" or "Studio Two" is no
    // link to this host, and "Studio" on Wi-Fi is no improvement.
    EXPECT_EQ(harness.targets.size(), 2U) << "the main connection and its cursor channel";

    faster->publish({serviceResult("Studio", {wifi, ethernet})});
    harness.run();
    EXPECT_TRUE(harness.logged("Faster link to Studio available over eth0; switching"));
    EXPECT_TRUE(faster->cancelled);
    // Entries 0 and 1 belong to the main connection and the cursor channel on Wi-Fi, so entry 2 is
    // the first one made for the new link.
    EXPECT_EQ(harness.parameters[2].requiredInterface, std::optional<std::string>("eth0"));
    // The whole sequence is compared to show that a switch goes from streaming directly to
    // connecting, with no lost state and no new search shown in between.
    const std::vector<std::string> expected = {"searching", "connecting(Studio, Wi-Fi)",
                                               "streaming(Studio, Wi-Fi)", "connecting(Studio, Ethernet)",
                                               "streaming(Studio, Ethernet)"};
    EXPECT_EQ(harness.delegate->stateTexts(), expected);
    // Ethernet is still not the best link: a browser looks on.
    EXPECT_EQ(harness.browsers.count(), 3U);
}

TEST(VessaClientLifecycle, StreamingOverTheBestLinkLooksForNoOther) {
    ClientHarness harness;
    harness.pairBoth();
    harness.start();
    harness.found({serviceResult("Studio", {bridge})});
    EXPECT_EQ(harness.delegate->lastState(), ClientState::streaming("Studio", "Thunderbolt Bridge"));
    // The one browser is the one that found the host. Nothing ranks above the bridge, so a second
    // would have nothing to look for.
    EXPECT_EQ(harness.browsers.count(), 1U);
}

TEST(VessaClientLifecycle, AFailedBrowserIsTriedAgainAfterAMoment) {
    ClientHarness harness;
    harness.start();
    // The failure arrives before any host has been found, so it concerns the search alone.
    harness.browsers.last()->fail("Daemon not running");
    harness.run();
    EXPECT_TRUE(harness.logged("Network discovery failed: Daemon not running Retrying\u2026"));
    // Being last in the log as well shows that nothing further was reported after the failure.
    EXPECT_EQ(harness.delegate->logs.back(), "Network discovery failed: Daemon not running Retrying\u2026");
    EXPECT_TRUE(harness.browsers.last()->cancelled);
    EXPECT_TRUE(harness.delegate->disconnects.empty()) << "no connection is touched";
    // A failed search waits the same 1.5 s as a lost connection: nothing new at 1.4 s, the second
    // browser at 1.5 s.
    harness.advance(1.4);
    EXPECT_EQ(harness.browsers.count(), 1U);
    harness.advance(0.1);
    ASSERT_EQ(harness.browsers.count(), 2U);
    EXPECT_FALSE(harness.browsers.last()->cancelled);
    // Once for the first search and once for the repeated one.
    EXPECT_EQ(harness.delegate->count<ClientState::Searching>(), 2U);
}

// The name in a pairing begin is the host computer's name; the faster link is found under the name the
// service was discovered by.
TEST(VessaClientLifecycle, TheFasterLinkIsFoundUnderTheDiscoveredNameAfterPairingRenamedTheHost) {
    ClientHarness harness;
    ScriptedHost host(harness.server.queue, harness.server.clock);
    ScriptedCursorEnd cursor(harness.server.queue, harness.server.clock);
    harness.useScriptedHost(host, cursor);
    // Makes the host ask for pairing although the viewer connected by a discovered name.
    host.knowsViewer = false;
    harness.start();
    harness.found({serviceResult("Studio", {wifi})});
    // From here on the client has two names for one host: "Studio", under which it was discovered,
    // and "Studio Mac", which it shows.
    host.beginPairing("Studio Mac");
    harness.run();
    host.reveal();
    host.result(PairingResult::Outcome::accepted, "");
    host.send(MessageType::config, StreamConfig{640, 480, 5, StreamColour::displayP3}.encoded());
    harness.run();
    EXPECT_EQ(harness.delegate->lastState(), ClientState::streaming("Studio Mac", "Wi-Fi"));
    const auto faster = harness.browsers.last();
    // A service that bears the shown name may be another machine, so it must not set off a switch.
    faster->publish({serviceResult("Studio Mac", {ethernet})});
    harness.run();
    EXPECT_FALSE(harness.loggedContaining("Faster link"));
    faster->publish({serviceResult("Studio", {ethernet})});
    harness.run();
    // The match was made on "Studio", while the message uses the name the user has been seeing.
    EXPECT_TRUE(harness.logged("Faster link to Studio Mac available over eth0; switching"));
    // The state stops at connecting because the scripted host has not sent a configuration on the
    // new connection.
    EXPECT_EQ(harness.delegate->lastState(), ClientState::connecting("Studio Mac", "Ethernet"));
}

// The same name on a faster link is not proof of the same machine: one with another key is left alone.
TEST(VessaClientLifecycle, AFasterLinkToAnotherKeyIsAbandonedForThePreviousLinkAndNotTriedAgain) {
    ClientHarness harness;
    ScriptedHost studio(harness.server.queue, harness.server.clock);
    ScriptedHost stranger(harness.server.queue, harness.server.clock);
    ScriptedCursorEnd cursor(harness.server.queue, harness.server.clock);
    // The stranger's key is not stored. It answers under the same name, and its key is what gives
    // it away.
    harness.store->add(studio.publicKey(), "Studio");
    // Sends each connection to the party that would answer it. With results on Wi-Fi, wlan0 is
    // required and studio accepts; once eth0 is required, the stranger does. The cursor channel is
    // told apart first by its endpoint, so the interface does not decide where it goes.
    harness.makeConnection = [&](const NetworkTarget& target,
                                 const TcpParameters& parameters) -> std::shared_ptr<Connection> {
        const auto* endpoint = std::get_if<Endpoint>(&target);
        if (endpoint && endpoint->host == "memory") {
            // The cursor end needs the keys of the session with studio, hence the dereference: a
            // cursor connection is expected only after the handshake there.
            return cursor.accept(*studio.keys);
        }
        if (parameters.requiredInterface == std::optional<std::string>("eth0")) {
            return stranger.accept();
        }
        return studio.accept();
    };
    harness.start();
    harness.found({serviceResult("Studio", {wifi})});
    studio.send(MessageType::config, StreamConfig{640, 480, 5, StreamColour::displayP3}.encoded());
    harness.run();
    harness.browsers.last()->publish({serviceResult("Studio", {ethernet})});
    harness.run();
    EXPECT_TRUE(harness.logged("Faster link to Studio available over eth0; switching"));
    EXPECT_EQ(stranger.connections, 1);
    EXPECT_TRUE(
        harness.logged("The host named Studio over eth0 has another key; staying on the previous link"));
    EXPECT_TRUE(stranger.closed);
    // The client compares the key before it says hello, so the stranger learns nothing about the
    // viewer.
    EXPECT_EQ(stranger.count(MessageType::hello), 0U) << "nothing is told to the stranger";
    // The first connection over Wi-Fi and the return to it after the stranger was dropped.
    EXPECT_EQ(studio.connections, 2);
    EXPECT_EQ(harness.parameters.back().requiredInterface, std::optional<std::string>("wlan0"));
    EXPECT_EQ(harness.delegate->lastState(), ClientState::connecting("Studio", "Wi-Fi"));
    // Going back is not a loss: the user sees a change of link and not an error.
    EXPECT_EQ(harness.delegate->count<ClientState::Lost>(), 0U);

    // The return is a new connection, so it needs its own configuration before the client counts
    // as streaming.
    studio.send(MessageType::config, StreamConfig{640, 480, 6, StreamColour::displayP3}.encoded());
    harness.run();
    EXPECT_EQ(harness.delegate->lastState(), ClientState::streaming("Studio", "Wi-Fi"));
    // The same offer that caused the first switch is made again. The client has to remember the
    // refusal, or it would leave a working stream for the stranger each time the result is
    // published.
    harness.browsers.last()->publish({serviceResult("Studio", {ethernet})});
    harness.run();
    EXPECT_EQ(stranger.connections, 1) << "that link is not tried again";
}

} // namespace
} // namespace kestrova
