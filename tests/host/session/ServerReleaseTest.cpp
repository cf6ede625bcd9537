/*
 * Leaves three viewers halfway through a message, releases the server, and checks that each host
 * end is gone and each viewer end reads a clean end of stream.
 */
#include "core/messages/MessageType.h"
#include "tests/fakes/MemoryConnection.h"
#include "tests/host/session/ServerHarness.h"

#include <gtest/gtest.h>

// The host's server lets go of every connection when it is released, whatever the viewers were sending.

namespace kestrova {
namespace {

TEST(ServerRelease, ViewersInTheMiddleOfAMessageKeepNothingOfAReleasedServer) {
    test::ServerHarness harness;
    harness.start();
    // Weak pointers, so that the test itself does not keep the host ends alive.
    std::vector<std::weak_ptr<MemoryConnection>> hostEnds;
    std::vector<std::shared_ptr<MemoryConnection>> viewerEnds;
    for (int viewer = 0; viewer < 3; ++viewer) {
        auto [hostEnd, viewerEnd] = MemoryConnection::makePair();
        harness.listener().onNewConnection(hostEnd);
        viewerEnd->start(harness.queue);
        // A handshake announced at 100 bytes, and 10 of them.
        std::vector<std::uint8_t> begun{wireValue(MessageType::handshake), 0, 0, 0, 100, 0, 0, 0};
        // Eight header bytes and these 10 make 18, which leaves the host waiting for 90 more when
        // it is released.
        begun.resize(begun.size() + 10, 0xEE);
        viewerEnd->send(std::move(begun), {});
        hostEnds.push_back(hostEnd);
        viewerEnds.push_back(viewerEnd);
    }
    harness.run();
    harness.server.reset();
    // Lets work still queued at the release run, along with anything it holds, before the host
    // ends are checked.
    harness.run();
    for (std::size_t viewer = 0; viewer < viewerEnds.size(); ++viewer) {
        SCOPED_TRACE(viewer);
        EXPECT_TRUE(hostEnds[viewer].expired());
        bool ended = false;
        // Stray bytes from the host would leave ended false, as would a connection left open.
        viewerEnds[viewer]->receive(1, [&](std::vector<std::uint8_t> bytes, bool end,
                                           std::optional<NetworkError>) { ended = end && bytes.empty(); });
        harness.run();
        EXPECT_TRUE(ended) << "the viewer reads the end";
    }
}

} // namespace
} // namespace kestrova
