/*
 * Runs a full key exchange between two live channels and then checks what each side received. The
 * work happens in two onMessage callbacks, which act as small state machines: a side's first
 * handshake message gives it the session keys and turns on sealing, and later messages are judged
 * with those keys in place. The test body only sends the viewer's offer and waits, and the
 * exchange then drives itself. Results gather in one Side per end and are checked in a block run
 * on the transport's queue.
 */
#include "core/channel/MessageChannel.h"
#include "core/crypto/Handshake.h"
#include "core/messages/Hello.h"
#include "core/messages/MessageHeader.h"
#include "tests/core/channel/ChannelTestSupport.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::Bytes;
using test::TransportKind;

// Both programs' sides of the opening of a main connection, with real keys: plain offers, then both
// switch to sealing, the viewer's sealed follow-up and hello, and a sealed ping back from the host.
class HandshakeOverChannelTest : public test::ChannelFixture {};

TEST_P(HandshakeOverChannelTest, OffersThenSealedFollowUpAndHello) {
    const X25519PrivateKey viewerIdentity = X25519PrivateKey::generate();
    const X25519PrivateKey viewerEphemeral = X25519PrivateKey::generate();
    const X25519PrivateKey hostIdentity = X25519PrivateKey::generate();
    const X25519PrivateKey hostEphemeral = X25519PrivateKey::generate();

    Hello hello;
    hello.pixelWidth = 5120;
    hello.pixelHeight = 2880;
    hello.scale = 2;
    hello.widthMM = 597;
    hello.heightMM = 336;
    hello.name = "Studio iMac";
    hello.features = {ViewerFeatures::secure, ViewerFeatures::goodbye, ViewerFeatures::heartbeat};
    hello.viewerBuild = 42;

    // The optionals double as progress marks. In particular, keys stays empty until the first
    // handshake message is handled, which is how a callback tells an offer from what follows it.
    struct Side {
        std::optional<Handshake::SessionKeys> keys;
        std::vector<std::string> heard;
        std::optional<std::uint8_t> followUp;
        std::optional<Hello> hello;
        std::optional<Handshake::Offer> offer;
        int closes = 0;
    };
    Side viewer;
    Side host;

    test::Heard* unusedViewer = nullptr;
    test::Heard* unusedHost = nullptr;
    auto [viewerChannel, hostChannel] =
        openPair(unusedViewer, unusedHost, [&](MessageChannel& channel, int index) {
            // The channel stores the callback, so a shared pointer captured in it would make the
            // channel own itself and never be freed.
            const std::weak_ptr<MessageChannel> weak = channel.shared_from_this();
            Side& side = index == 0 ? viewer : host;
            channel.onClose = [&side](MessageChannel::Error) { ++side.closes; };
            if (index == 0) {
                channel.onMessage = [&, weak](MessageType type, Bytes payload) {
                    const auto self = weak.lock();
                    viewer.heard.push_back(std::to_string(wireValue(type)));
                    // Once keys is set, a further handshake message would only be logged in heard.
                    if (type == MessageType::handshake && !viewer.keys) {
                        ASSERT_EQ(payload.size(), 66U); // the host's reply carries its flags
                        viewer.offer = Handshake::Offer::decode(payload);
                        viewer.keys = Handshake::viewerKeys(viewerIdentity, viewerEphemeral, *viewer.offer);
                        // The sealing key comes first and the opening key second; the host passes
                        // the same two in the opposite order. This has to precede the send below,
                        // or the follow-up and hello would leave unsealed.
                        self->encrypt(viewer.keys->viewerToHost, viewer.keys->hostToViewer);
                        // Two whole messages share one buffer and one send, yet the host must hear
                        // them separately, as 13 and then 1.
                        Bytes batch = makeMessage(MessageType::handshake, Bytes{1});
                        const Bytes helloMessage = makeMessage(MessageType::hello, hello.encoded());
                        batch.insert(batch.end(), helloMessage.begin(), helloMessage.end());
                        self->send(std::move(batch));
                    }
                };
            } else {
                channel.onMessage = [&, weak](MessageType type, Bytes payload) {
                    const auto self = weak.lock();
                    host.heard.push_back(std::to_string(wireValue(type)));
                    if (type == MessageType::handshake && !host.keys) {
                        ASSERT_EQ(payload.size(), 65U); // the viewer's offer has no flags byte
                        host.offer = Handshake::Offer::decode(payload);
                        host.keys = Handshake::hostKeys(hostIdentity, hostEphemeral, *host.offer);
                        const Handshake::Offer reply{hostIdentity.publicKey(), hostEphemeral.publicKey(),
                                                     Handshake::knowsPeer};
                        // The reply goes out before encrypt because the viewer cannot derive keys
                        // until it has read this offer. Sealed, it would be unreadable to the
                        // viewer.
                        self->send(makeMessage(MessageType::handshake, reply.encoded(true)));
                        self->encrypt(host.keys->hostToViewer, host.keys->viewerToHost);
                    } else if (type == MessageType::handshake) {
                        ASSERT_EQ(payload.size(), 1U);
                        host.followUp = payload[0];
                    } else if (type == MessageType::hello) {
                        host.hello = Hello::decode(payload);
                        // This ping is the second message the viewer hears, so it ends the test's
                        // wait and shows that the host's sealed direction works too.
                        self->send(makeMessage(MessageType::ping, {}));
                    }
                };
            }
        });
    ASSERT_TRUE(viewerChannel && hostChannel);

    transport->onQueue([&, viewerChannel = viewerChannel] {
        const Handshake::Offer offer{viewerIdentity.publicKey(), viewerEphemeral.publicKey()};
        viewerChannel->send(makeMessage(MessageType::handshake, offer.encoded(false)));
    });
    // A close on either side also ends the wait, so a broken exchange shows up in the check of
    // closes below instead of as a timeout.
    ASSERT_TRUE(
        transport->waitUntil([&] { return viewer.heard.size() == 2 || viewer.closes + host.closes > 0; }));

    transport->onQueue([&, viewerChannel = viewerChannel, hostChannel = hostChannel] {
        EXPECT_EQ(viewer.closes + host.closes, 0);
        EXPECT_EQ(viewer.heard, (std::vector<std::string>{"13", "11"}));
        EXPECT_EQ(host.heard, (std::vector<std::string>{"13", "13", "1"}));
        ASSERT_TRUE(viewer.keys && host.keys);
        // The keys are named by direction, not by owner, so both sides must derive identical
        // structs even though they use them in opposite roles.
        EXPECT_EQ(*viewer.keys, *host.keys);
        EXPECT_EQ(viewer.offer->flags, Handshake::knowsPeer);
        EXPECT_EQ(host.offer->staticKey, viewerIdentity.publicKey());
        EXPECT_EQ(host.followUp, 1);
        EXPECT_EQ(host.hello, hello);
        EXPECT_TRUE(viewerChannel->isEncrypted());
        EXPECT_TRUE(hostChannel->isEncrypted());
        EXPECT_GE(viewerChannel->takeOpenTime(), 0.0);
    });
}

INSTANTIATE_TEST_SUITE_P(Transports, HandshakeOverChannelTest,
                         testing::Values(TransportKind::memory, TransportKind::tcp), test::transportName);

} // namespace
} // namespace kestrova
