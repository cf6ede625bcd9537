#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/Handshake.h"
#include "core/messages/Hello.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/Vessa.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/dispatch/Clock.h"
#include "os/net/TcpConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace kestrova::test {

// A viewer's channel to a host listening on this machine's loopback, taking the largest messages, with
// `onMessage` installed; the caller adds onClose and starts it.
inline std::shared_ptr<MessageChannel>
loopbackViewerChannel(std::uint16_t port, Clock& clock,
                      std::function<void(MessageType, std::vector<std::uint8_t>)> onMessage) {
    auto channel = MessageChannel::make(
        std::make_shared<TcpConnection>(Endpoint{"127.0.0.1", port}, MessageChannel::tcpParameters()), clock);
    channel->maxLength = Vessa::maxMessageSize;
    channel->onMessage = std::move(onMessage);
    return channel;
}

// The viewer's half of a session's opening, for tests that play the viewer over a real channel: its
// offer, and its answer to the host's offer.
class ViewerOpening {
public:
    explicit ViewerOpening(X25519PrivateKey identity = X25519PrivateKey::generate())
        : identity_(std::move(identity)) {}

    const X25519PrivateKey& identity() const { return identity_; }
    std::vector<std::uint8_t> publicKey() const {
        return {identity_.publicKey().begin(), identity_.publicKey().end()};
    }

    // The viewer's offer: the channel's first message, sent plain.
    std::vector<std::uint8_t> offerMessage() const {
        const Handshake::Offer offer{identity_.publicKey(), ephemeral_.publicKey()};
        return makeMessage(MessageType::handshake, offer.encoded(false));
    }

    // The session keys for the host's offer; the channel seals with them from here on.
    Handshake::SessionKeys seal(MessageChannel& channel, const Handshake::Offer& host) const {
        const Handshake::SessionKeys keys = Handshake::viewerKeys(identity_, ephemeral_, host);
        channel.encrypt(keys.viewerToHost, keys.hostToViewer);
        return keys;
    }

    // A viewer's whole answer to the host's offer: sealing on, then the sealed follow-up that says it
    // knows the host, and its hello.
    Handshake::SessionKeys answer(MessageChannel& channel, std::span<const std::uint8_t> hostOffer,
                                  const Hello& hello) const {
        const Handshake::SessionKeys keys = seal(channel, Handshake::Offer::decode(hostOffer));
        channel.send(makeMessage(MessageType::handshake, std::vector<std::uint8_t>{1}));
        channel.send(makeMessage(MessageType::hello, hello.encoded()));
        return keys;
    }

    // A 1920 x 1080 viewer named "Desk" that seals and understands goodbyes, with `extra` on top.
    static Hello deskHello(ViewerFeatures extra = {}) {
        Hello hello;
        hello.pixelWidth = 1920;
        hello.pixelHeight = 1080;
        hello.name = "Desk";
        hello.features = ViewerFeatures{ViewerFeatures::secure, ViewerFeatures::goodbye};
        hello.features.insert(extra);
        return hello;
    }

private:
    X25519PrivateKey identity_;
    X25519PrivateKey ephemeral_ = X25519PrivateKey::generate();
};

} // namespace kestrova::test
