/*
 * Checks the exact log lines the server writes for viewers that break the protocol and for a
 * viewer that gave no name, using scripted viewers on virtual time.
 */
#include "tests/host/session/ScriptedViewer.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::makeHello;
using test::modernFeatures;
using test::ScriptedViewer;
using test::ServerHarness;

TEST(ServerReasonLog, ViolationsAreLoggedAFewASecondWithTheirType) {
    ServerHarness h;
    h.start();
    std::vector<std::unique_ptr<ScriptedViewer>> viewers;
    for (int i = 0; i < 20; ++i) {
        viewers.push_back(std::make_unique<ScriptedViewer>(h));
        viewers.back()->connect();
        // An ack before any handshake is refused as a first message, which closes the connection
        // at once.
        viewers.back()->sendPlain(MessageType::ack, {0, 0, 0, 0});
        EXPECT_TRUE(viewers.back()->closed) << i;
    }
    EXPECT_TRUE(h.logged("Dropping a viewer connection: unexpected first message ack (ack)"));
    // The clock stands still through the loop, so all 20 violations fall in the same second and
    // share one allowance of lines.
    EXPECT_EQ(h.linesStartingWith("Dropping a viewer connection: "),
              static_cast<std::size_t>(VessaServer::violationLinesPerSecond));

    // A second later the next one is logged again.
    h.clock.advance(1);
    ScriptedViewer late(h);
    late.connect();
    late.sendPlain(MessageType::pairNonce, {});
    EXPECT_TRUE(late.closed);
    EXPECT_TRUE(h.logged("Dropping a viewer connection: unexpected first message pairNonce (pairNonce)"));
}

TEST(ServerReasonLog, TheUpdateLineNamesAViewerWithoutANameAsTheOtherLinesDo) {
    ServerHarness h;
    h.start();
    h.server->setViewerUpdate(ViewerUpdate{200, {'P', 'K'}});
    ScriptedViewer viewer(h);
    viewer.open(false, makeHello("", modernFeatures, 100));
    EXPECT_EQ(viewer.count(MessageType::update), 1U);
    // Build 100 is below the offered 200, so the update goes out; its two bytes show as 0 KB.
    EXPECT_TRUE(h.logged("Sending A viewer the Kestrova Viewer update: build 200, 0 KB"));
}

} // namespace
} // namespace kestrova
