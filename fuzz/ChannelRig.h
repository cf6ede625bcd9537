#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/CursorHello.h"
#include "core/crypto/Handshake.h"
#include "core/messages/AudioFormat.h"
#include "core/messages/AudioVolume.h"
#include "core/messages/ColourProfileMessage.h"
#include "core/messages/CursorImage.h"
#include "core/messages/CursorState.h"
#include "core/messages/Goodbye.h"
#include "core/messages/Hello.h"
#include "core/messages/PairingResult.h"
#include "core/messages/StreamConfig.h"
#include "core/messages/ViewerStats.h"
#include "fuzz/FuzzCheck.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/MemoryConnection.h"
#include "tests/fakes/VirtualClock.h"

#include <memory>

namespace kestrova::fuzz {

inline SymmetricKey fixedKey(std::uint8_t seed) {
    SymmetricKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    }
    return key;
}

// What the peer seals and the channel opens, and the reverse.
inline const SymmetricKey toChannel = fixedKey(1);
inline const SymmetricKey fromChannel = fixedKey(2);

// Hands a delivered payload to the decoder of its kind, as the host and the viewer do.
inline void decodeAsItsKind(MessageType type, std::span<const std::uint8_t> payload) {
    try {
        switch (type) {
        case MessageType::hello:
            Hello::decode(payload);
            break;
        case MessageType::cursorHello:
            CursorHello::decode(payload);
            break;
        case MessageType::config:
            StreamConfig::decode(payload);
            break;
        case MessageType::cursor:
            CursorState::decode(payload);
            break;
        case MessageType::cursorImage:
            CursorImage::decode(payload);
            break;
        case MessageType::audioFormat:
            AudioFormat::decode(payload);
            break;
        case MessageType::audioVolume:
            AudioVolume::decode(payload);
            break;
        case MessageType::handshake:
            Handshake::Offer::decode(payload);
            break;
        case MessageType::pairResult:
            PairingResult::decode(payload);
            break;
        case MessageType::viewerStats:
            ViewerStats::decode(payload);
            break;
        case MessageType::goodbye:
            Goodbye::decode(payload);
            break;
        case MessageType::colourProfile:
            ColourProfileMessage::decode(payload);
            break;
        default:
            break;
        }
    } catch (const ProtocolError&) {
    }
}

// A channel over an in-memory connection on a manual queue, and the raw peer end that feeds it bytes.
// Everything runs on the calling thread, so each input runs the same way every time.
class ChannelRig {
public:
    explicit ChannelRig(bool encrypted, bool trusted) {
        std::tie(near_, far_) = MemoryConnection::makePair();
        channel_ = MessageChannel::make(near_, clock_);
        if (trusted) {
            channel_->maxLength = 1 << 20;
            channel_->maxLengthByType[MessageType::colourProfile] = ColourProfileMessage::maxSize;
        }
        if (encrypted) {
            channel_->encrypt(fromChannel, toChannel);
        }
        channel_->onMessage = [this](MessageType type, std::vector<std::uint8_t> payload) {
            require(!closed_, "a message after the end");
            // Plain payloads may use the room a seal's tag would take.
            const std::int64_t limit = std::min(channel_->limit(wireValue(type)), Vessa::maxMessageSize);
            require(static_cast<std::int64_t>(payload.size()) <= limit + std::int64_t{RecordCipher::tagSize},
                    "a payload over its limit was delivered");
            decodeAsItsKind(type, payload);
        };
        channel_->onClose = [this](const MessageChannel::Error&) {
            require(!closed_, "the channel ended twice");
            closed_ = true;
        };
        far_->start(queue_);
        channel_->start(queue_);
        settle();
    }

    ~ChannelRig() { channel_->close(); }

    ChannelRig(const ChannelRig&) = delete;
    ChannelRig& operator=(const ChannelRig&) = delete;

    // The peer's bytes as one send, then everything that follows from them.
    void send(std::vector<std::uint8_t> bytes) {
        far_->send(MessageBytes(std::move(bytes)), [](const std::optional<NetworkError>&) {});
        settle();
    }

    // The peer's end of the stream: whatever is left half-read ends the channel.
    void finish() {
        far_->cancel();
        settle();
        require(closed_, "the channel outlived its connection");
    }

private:
    void settle() {
        while (queue_.runDue() > 0) {
        }
    }

    VirtualClock clock_;
    ManualQueue queue_{clock_};
    std::shared_ptr<MemoryConnection> near_;
    std::shared_ptr<MemoryConnection> far_;
    std::shared_ptr<MessageChannel> channel_;
    bool closed_ = false;
};

} // namespace kestrova::fuzz
