#include "tests/host/session/ScriptedViewer.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::makeHello;
using test::modernFeatures;
using test::ScriptedViewer;
using test::ServerHarness;

// Trusted connections are never closed to make room: with every slot held by one, a newcomer is turned
// away unanswered. Viewers that were replaced stay trusted until their goodbye has gone out, which here
// never happens.
TEST(ServerSlots, ANewcomerFindsNoRoomWhenEverySlotIsTrusted) {
    ServerHarness h;
    h.start();
    std::vector<std::unique_ptr<ScriptedViewer>> viewers;
    for (std::size_t i = 0; i < VessaServer::maxConnections; ++i) {
        viewers.push_back(std::make_unique<ScriptedViewer>(h));
        ScriptedViewer& viewer = *viewers.back();
        h.store->add(viewer.publicKey(), "Desk");
        viewer.connect(true);
        viewer.held->holding = true;
        viewer.sendOffer();
        viewer.sendFollowUp(true);
        viewer.sendHello(makeHello("Desk " + std::to_string(i), modernFeatures));
    }
    ASSERT_EQ(h.hellos.size(), VessaServer::maxConnections);
    ASSERT_EQ(h.server->connectionCount(), VessaServer::maxConnections);

    ScriptedViewer extra(h);
    extra.connect();
    EXPECT_TRUE(extra.closed);
    EXPECT_TRUE(extra.messages.empty());
    for (const auto& viewer : viewers) {
        EXPECT_FALSE(viewer->closed);
    }
}

} // namespace
} // namespace kestrova
