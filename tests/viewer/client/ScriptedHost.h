#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/CursorHello.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/PairingCode.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/PairingResult.h"
#include "os/crypto/X25519PrivateKey.h"
#include "tests/fakes/MemoryConnection.h"
#include "tests/viewer/client/HostHandshake.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// A host played by the test, free to misbehave: the host's end of an in-memory connection with a channel
// of its own, the host's half of the handshake on request, and whatever messages the test sends.
class ScriptedHost {
public:
    struct Received {
        MessageType type;
        std::vector<std::uint8_t> payload;
    };

    ScriptedHost(Queue& queue, Clock& clock, X25519PrivateKey identity = X25519PrivateKey::generate())
        : queue_(queue), clock_(clock), identity_(std::move(identity)) {}

    // A new connection to this host; the viewer gets the returned end. With `answers`, the host replies to
    // the viewer's offer at once.
    std::shared_ptr<Connection> accept() {
        auto [hostEnd, viewerEnd] = MemoryConnection::makePair();
        channel = MessageChannel::make(hostEnd, clock_);
        channel->maxLength = Vessa::maxMessageSize;
        closed = false;
        received.clear();
        keys.reset();
        viewerOffer.reset();
        channel->onMessage = [this](MessageType type, std::vector<std::uint8_t> payload) {
            if (type == MessageType::handshake && !viewerOffer) {
                viewerOffer = Handshake::Offer::decode(payload);
                viewerOfferSize = payload.size();
                if (answers) {
                    answer();
                }
            }
            received.push_back({type, std::move(payload)});
        };
        channel->onClose = [this](const MessageChannel::Error& error) {
            closed = true;
            closeError = describe(error);
        };
        channel->start(queue_);
        ++connections;
        return viewerEnd;
    }

    // The host's offer, then sealing.
    void answer() { keys = answerHandshake(*channel, identity_, *viewerOffer, knowsViewer); }

    void send(MessageType type, const std::vector<std::uint8_t>& payload) {
        channel->send(makeMessage(type, payload));
    }

    // Commits to a fresh nonce and begins pairing under `name`.
    void beginPairing(const std::string& name) {
        hostNonce = PairingCode::randomNonce();
        const auto commitment = PairingCode::commitment(hostNonce, keys->transcript);
        // Copied into a payload of its final size: GCC 12 at -O3 reports an overflow that cannot happen
        // when ByteWriter::bytes() grows a writer here.
        ByteWriter nameField;
        nameField.string(name);
        std::vector<std::uint8_t> payload(commitment.size() + nameField.data.size());
        std::copy(commitment.begin(), commitment.end(), payload.begin());
        std::copy(nameField.data.begin(), nameField.data.end(),
                  payload.begin() + static_cast<std::ptrdiff_t>(commitment.size()));
        send(MessageType::pairBegin, payload);
    }

    void reveal(const PairingCode::Nonce& nonce) {
        send(MessageType::pairReveal, {nonce.begin(), nonce.end()});
    }
    void reveal() { reveal(hostNonce); }

    void result(PairingResult::Outcome outcome, const std::string& message) {
        send(MessageType::pairResult, PairingResult{outcome, message}.encoded());
    }

    std::size_t count(MessageType type) const {
        std::size_t n = 0;
        for (const Received& message : received) {
            n += message.type == type ? 1 : 0;
        }
        return n;
    }

    std::vector<std::uint8_t> publicKey() const {
        return {identity_.publicKey().begin(), identity_.publicKey().end()};
    }

    bool answers = true;
    bool knowsViewer = true;
    std::shared_ptr<MessageChannel> channel;
    std::vector<Received> received;
    bool closed = false;
    std::string closeError;
    std::optional<Handshake::Offer> viewerOffer;
    std::size_t viewerOfferSize = 0;
    std::optional<Handshake::SessionKeys> keys;
    PairingCode::Nonce hostNonce{};
    int connections = 0;

private:
    Queue& queue_;
    Clock& clock_;
    X25519PrivateKey identity_;
};

// The host's end of a cursor channel, played by the test: it reads the plain opening, then seals with the
// keys derived from it unless the test wants to misbehave.
class ScriptedCursorEnd {
public:
    ScriptedCursorEnd(Queue& queue, Clock& clock) : queue_(queue), clock_(clock) {}

    std::shared_ptr<Connection> accept(const Handshake::SessionKeys& session) {
        auto [hostEnd, viewerEnd] = MemoryConnection::makePair();
        channel = MessageChannel::make(hostEnd, clock_);
        channel->maxLength = Vessa::maxMessageSize;
        channel->onMessage = [this, session](MessageType type, std::vector<std::uint8_t> payload) {
            if (type == MessageType::cursorHello && !hello) {
                hello = CursorHello::decode(payload);
                const Handshake::RealtimeKeys keys = Handshake::realtimeKeys(session, hello->salt);
                channel->encrypt(keys.hostToViewer, keys.viewerToHost);
            }
            types.push_back(type);
        };
        channel->onClose = [this](const MessageChannel::Error&) { closed = true; };
        channel->start(queue_);
        return viewerEnd;
    }

    std::shared_ptr<MessageChannel> channel;
    std::optional<CursorHello> hello;
    std::vector<MessageType> types;
    bool closed = false;

private:
    Queue& queue_;
    Clock& clock_;
};

} // namespace kestrova::test
