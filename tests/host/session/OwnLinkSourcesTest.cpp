#include "tests/host/session/ScriptedViewer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The limits per source on a link the host shares with the user's own machines. A viewer finds the host
// at whatever address DNS-SD resolves, often a link-local one, and every machine of the link shares the
// link's prefixes: a stranger there must not stand for the user's viewer. Addresses are the test's own;
// no network is needed.

namespace kestrova {
namespace {

using test::makeHello;
using test::modernFeatures;
using test::ScriptedViewer;
using test::ServerHarness;

struct Link {
    std::string name;
    std::string stranger;
    std::string user;
    // Whether the two count one by one, or under one /64.
    bool countAlone;
};

const Link links[] = {
    {"link-local, on one interface", "fe80::66%veth0", "fe80::77%veth0", true},
    {"a global prefix the host has on the link", "fd00:1::66", "fd00:1::77", true},
    {"a prefix beyond the host's networks", "2001:db8:9::66", "2001:db8:9::77", false},
};

// What the stranger did first.
struct Deed {
    std::string name;
    std::function<void(ServerHarness&, const std::string& stranger,
                       std::vector<std::unique_ptr<ScriptedViewer>>& held)>
        act;
    // Whether it keeps connections that bar a further one from its source, paired or not.
    bool holdsConnections = false;
};

void lapseTwice(ServerHarness& h, const std::string& stranger,
                std::vector<std::unique_ptr<ScriptedViewer>>&) {
    for (int i = 0; i < 2; ++i) {
        ScriptedViewer viewer(h);
        viewer.address = stranger;
        viewer.open(false, makeHello("Stranger", modernFeatures));
        ASSERT_EQ(viewer.count(MessageType::pairBegin), 1U);
        ASSERT_GT(viewer.secondsUntilClosed(20, [&] { viewer.send(MessageType::ping, {}); }), 0);
    }
}

void holdFourConnections(ServerHarness& h, const std::string& stranger,
                         std::vector<std::unique_ptr<ScriptedViewer>>& held) {
    for (std::size_t i = 0; i < VessaServer::maxUntrustedPerSource; ++i) {
        held.push_back(std::make_unique<ScriptedViewer>(h));
        held.back()->address = stranger;
        held.back()->connect();
        ASSERT_FALSE(held.back()->closed);
    }
}

void beDeclined(ServerHarness& h, const std::string& stranger,
                std::vector<std::unique_ptr<ScriptedViewer>>&) {
    ScriptedViewer viewer(h);
    viewer.address = stranger;
    viewer.open(false, makeHello("Stranger", modernFeatures));
    viewer.sendNonce();
    ASSERT_EQ(h.requests.size(), 1U);
    h.server->answerPairing(h.requests.back().id, false);
    h.run();
    ASSERT_TRUE(viewer.closed);
}

TEST(OwnLinkSources, AStrangerOnTheLinkDoesNotStandForTheUsersViewer) {
    const Deed deeds[] = {
        {"after the stranger let two pairings lapse", lapseTwice, false},
        {"while the stranger holds four connections", holdFourConnections, true},
        {"after the user declined the stranger", beDeclined, false},
    };
    for (const Link& link : links) {
        for (const Deed& deed : deeds) {
            SCOPED_TRACE(link.name + ", " + deed.name);
            ServerHarness h;
            h.ownNetworks = {"fe80::10/64", "fd00:1::10/64", "::1/128"};
            h.start();
            std::vector<std::unique_ptr<ScriptedViewer>> held;
            deed.act(h, link.stranger, held);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
            const std::size_t requestsBefore = h.requests.size();

            // The user's viewer, new to the host: asked.
            ScriptedViewer newcomer(h);
            newcomer.address = link.user;
            newcomer.open(false, makeHello("Lounge", modernFeatures));
            const bool asked = newcomer.count(MessageType::pairBegin) == 1;
            EXPECT_EQ(asked, link.countAlone);
            if (asked) {
                newcomer.sendNonce();
                ASSERT_EQ(h.requests.size(), requestsBefore + 1);
                EXPECT_EQ(h.requests.back().viewerName, "Lounge");
                newcomer.channel->close();
                h.run();
            } else {
                EXPECT_TRUE(newcomer.closed);
                EXPECT_EQ(h.requests.size(), requestsBefore);
            }

            // The user's viewer, paired: it streams.
            ScriptedViewer paired(h);
            paired.address = link.user;
            h.store->add(paired.publicKey(), "Desk");
            paired.open(true, makeHello("Desk", modernFeatures));
            EXPECT_EQ(h.hellos.size(), link.countAlone || !deed.holdsConnections ? 1U : 0U);
        }
    }
}

} // namespace
} // namespace kestrova
