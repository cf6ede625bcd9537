#include "tests/host/session/ScriptedViewer.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Strangers on the host's own link, where every address counts alone and a new one costs nothing, ask for
// the viewer update from fresh addresses, on the virtual clock. Addresses are the test's own; no network
// is needed.

namespace kestrova {
namespace {

using test::makeHello;
using test::modernFeatures;
using test::ScriptedViewer;
using test::ServerHarness;

std::string onLink(int i) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "fd00:1::%x:%x", 1 + i / 0x10000, i % 0x10000);
    return text.data();
}

// 10,000 addresses each say hello with an old build that takes updates, half of them as old viewers in
// the clear, half after the handshake, and close at once: all within a minute, while a paired viewer
// streams a picture a second and acknowledges it.
TEST(UpdateFlood, HellosFromTenThousandFreshAddressesStartAFewTransfersWhileTheStreamGoesOn) {
    ServerHarness h;
    h.ownNetworks = {"fd00:1::10/64"};
    h.start();
    h.server->setViewerUpdate(ViewerUpdate{200, std::vector<std::uint8_t>(std::size_t{1} << 20, 0x33)});

    ScriptedViewer paired(h);
    paired.address = "fd00:1::77";
    h.store->add(paired.publicKey(), "Desk");
    paired.open(true, makeHello("Desk", modernFeatures, 200));
    ASSERT_TRUE(h.server->hasStreamingPeer());

    const X25519PrivateKey strangerKey = X25519PrivateKey::generate();
    const Hello secure = makeHello("Stranger", modernFeatures, 100);
    const Hello old = makeHello("Stranger", ViewerFeatures{ViewerFeatures::selfUpdate}, 100);
    const int strangers = 10000;
    const int perSecond = strangers / 60 + 1;
    std::uint32_t frames = 0;
    for (int i = 0; i < strangers; ++i) {
        ScriptedViewer stranger(h, strangerKey);
        stranger.address = onLink(i);
        if (i % 2 == 0) {
            stranger.connect();
            stranger.sendPlain(MessageType::hello, old.encoded());
        } else {
            stranger.open(false, secure);
        }
        stranger.channel->close();
        h.run();
        if (i % perSecond == 0) {
            paired.send(MessageType::ping, {});
            ASSERT_TRUE(
                h.server->sendToStream(makeMessage(MessageType::frame, std::vector<std::uint8_t>(64, 1))));
            h.run();
            paired.ack(++frames);
        }
        h.advance(1.0 / perSecond);
    }

    const std::string sending = "Sending Stranger the Kestrova Viewer update: build 200, 1024 KB";
    EXPECT_LE(h.linesStartingWith(sending), 13U);
    EXPECT_GE(h.linesStartingWith(sending), 11U);
    EXPECT_LE(h.server->updateSourcesCounted(), UpdateOffers::sourcesKept);
    EXPECT_FALSE(paired.closed);
    EXPECT_EQ(h.disconnects, 0);
    EXPECT_EQ(paired.count(MessageType::frame), frames);
    EXPECT_EQ(h.acks.size(), frames);

    // Once the flood is over, a viewer with an older build gets its update.
    h.advance(VessaServer::updateSpacingSeconds);
    ScriptedViewer lounge(h);
    lounge.address = "fd00:1::78";
    lounge.open(false, makeHello("Lounge", modernFeatures, 150));
    EXPECT_EQ(lounge.count(MessageType::update), 1U);
    EXPECT_TRUE(h.logged("Sending Lounge the Kestrova Viewer update: build 200, 1024 KB"));
}

} // namespace
} // namespace kestrova
