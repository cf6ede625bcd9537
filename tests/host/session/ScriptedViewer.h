#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/PairingCode.h"
#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/Goodbye.h"
#include "core/messages/Hello.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/PairingResult.h"
#include "os/crypto/X25519PrivateKey.h"
#include "tests/fakes/AddressedConnection.h"
#include "tests/fakes/HeldConnection.h"
#include "tests/fakes/MemoryConnection.h"
#include "tests/host/session/ServerHarness.h"
#include "tests/support/ViewerOpening.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::test {

inline Hello makeHello(std::string name, ViewerFeatures features, std::uint32_t build = 100) {
    Hello hello;
    hello.pixelWidth = 2560;
    hello.pixelHeight = 1440;
    hello.scale = 2;
    hello.widthMM = 600;
    hello.heightMM = 340;
    hello.name = std::move(name);
    hello.features = features;
    hello.viewerBuild = build;
    return hello;
}

inline const ViewerFeatures modernFeatures{ViewerFeatures::secure, ViewerFeatures::goodbye,
                                           ViewerFeatures::heartbeat, ViewerFeatures::selfUpdate};

struct Received {
    MessageType type;
    std::vector<std::uint8_t> payload;
};

// A viewer played by the test with the real protocol: its own channel over the other end of an
// in-memory connection, the viewer's half of the handshake, of pairing and of the cursor channel. The
// harness gives the clock, the queue the viewer's channel runs on, the server's listener and run().
template <typename Harness>
class BasicScriptedViewer {
public:
    explicit BasicScriptedViewer(Harness& harness, X25519PrivateKey identity = X25519PrivateKey::generate())
        : harness_(harness), opening_(std::move(identity)) {}

    // Advances the harness a second at a time, `eachSecond` first, until this viewer is closed: how many
    // seconds that took, -1 when `limit` passed first.
    int secondsUntilClosed(int limit, const std::function<void()>& eachSecond = {}) {
        for (int second = 1; second <= limit; ++second) {
            if (eachSecond) {
                eachSecond();
            }
            harness_.advance(1);
            if (closed) {
                return second;
            }
        }
        return -1;
    }

    // Connects through the server's listener; nothing is sent. With `holdHostSends`, the host's sends on
    // this connection go out but are never confirmed while `held->holding` stays on. The host sees the
    // connection come from `address` when one is set, else from no address it can tell.
    void connect(bool holdHostSends = false) {
        auto [memoryHostEnd, memoryViewerEnd] = MemoryConnection::makePair();
        std::shared_ptr<Connection> hostEnd = memoryHostEnd;
        if (holdHostSends) {
            held = std::make_shared<HeldConnection>(memoryHostEnd);
            hostEnd = held;
        }
        if (hostLink) {
            hostEnd = hostLink(hostEnd);
        }
        if (address) {
            hostEnd = std::make_shared<AddressedConnection>(hostEnd, Endpoint{*address, 50000});
        }
        std::shared_ptr<Connection> viewerEnd = memoryViewerEnd;
        if (viewerLink) {
            viewerEnd = viewerLink(memoryViewerEnd);
        }
        channel = MessageChannel::make(viewerEnd, harness_.clock);
        channel->maxLength = Vessa::maxMessageSize;
        channel->onMessage = [this](MessageType type, std::vector<std::uint8_t> payload) {
            received(type, std::move(payload));
        };
        channel->onClose = [this](const MessageChannel::Error&) { closed = true; };
        channel->start(harness_.queue);
        harness_.listener().onNewConnection(hostEnd);
        harness_.run();
    }

    void sendPlain(MessageType type, const std::vector<std::uint8_t>& payload) {
        channel->send(makeMessage(type, payload));
        harness_.run();
    }

    void sendOffer() {
        channel->send(opening_.offerMessage());
        harness_.run();
    }

    void sendFollowUp(bool knowsHost) { send(MessageType::handshake, {std::uint8_t(knowsHost ? 1 : 0)}); }
    void sendHello(const Hello& hello) { send(MessageType::hello, hello.encoded()); }

    void send(MessageType type, const std::vector<std::uint8_t>& payload) { sendPlain(type, payload); }

    // The whole opening of a modern viewer.
    void open(bool knowsHost, const Hello& hello) {
        connect();
        sendOffer();
        sendFollowUp(knowsHost);
        sendHello(hello);
    }

    void sendNonce() {
        viewerNonce_ = PairingCode::randomNonce();
        send(MessageType::pairNonce, std::vector<std::uint8_t>(viewerNonce_.begin(), viewerNonce_.end()));
    }

    void ack(std::uint32_t id) {
        ByteWriter writer;
        writer.u32(id);
        send(MessageType::ack, writer.data);
    }

    std::vector<MessageType> types() const {
        std::vector<MessageType> all;
        for (const Received& message : messages) {
            all.push_back(message.type);
        }
        return all;
    }

    std::size_t count(MessageType type) const {
        const auto all = types();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), type));
    }

    std::vector<Goodbye::Reason> goodbyes() const {
        std::vector<Goodbye::Reason> reasons;
        for (const Received& message : messages) {
            if (message.type == MessageType::goodbye) {
                reasons.push_back(Goodbye::decode(message.payload).reason);
            }
        }
        return reasons;
    }

    std::optional<PairingResult> result() const {
        for (const Received& message : messages) {
            if (message.type == MessageType::pairResult) {
                return PairingResult::decode(message.payload);
            }
        }
        return std::nullopt;
    }

    const X25519PrivateKey& identity() const { return opening_.identity(); }
    std::vector<std::uint8_t> publicKey() const { return opening_.publicKey(); }

    std::optional<std::string> address;
    // Set before connect(): the link the viewer's sends take, made over its end of the connection.
    std::function<std::shared_ptr<Connection>(std::shared_ptr<Connection>)> viewerLink;
    // The same for the host's sends, made over the host's end.
    std::function<std::shared_ptr<Connection>(std::shared_ptr<Connection>)> hostLink;
    std::shared_ptr<MessageChannel> channel;
    std::shared_ptr<HeldConnection> held;
    std::vector<Received> messages;
    bool closed = false;
    std::optional<Handshake::SessionKeys> keys;
    std::optional<std::uint8_t> hostFlags;
    Handshake::PublicKey hostKey{};
    std::optional<std::string> hostName;
    std::optional<std::string> code;
    bool commitmentMatched = false;

private:
    void received(MessageType type, std::vector<std::uint8_t> payload) {
        if (type == MessageType::handshake && !keys) {
            const Handshake::Offer host = Handshake::Offer::decode(payload);
            hostFlags = host.flags;
            hostKey = host.staticKey;
            keys = opening_.seal(*channel, host);
        } else if (type == MessageType::pairBegin) {
            ByteReader reader(payload);
            const auto bytes = reader.data(32);
            std::copy(bytes.begin(), bytes.end(), commitment_.begin());
            hostName = reader.string();
        } else if (type == MessageType::pairReveal) {
            ByteReader reader(payload);
            const auto bytes = reader.data(32);
            PairingCode::Nonce hostNonce{};
            std::copy(bytes.begin(), bytes.end(), hostNonce.begin());
            commitmentMatched = PairingCode::commitment(hostNonce, keys->transcript) == commitment_;
            code = PairingCode::code(keys->transcript, viewerNonce_, hostNonce);
        }
        messages.push_back({type, std::move(payload)});
    }

    Harness& harness_;
    ViewerOpening opening_;
    std::array<std::uint8_t, 32> commitment_{};
    PairingCode::Nonce viewerNonce_{};
};

using ScriptedViewer = BasicScriptedViewer<ServerHarness>;

} // namespace kestrova::test
