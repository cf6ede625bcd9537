#include "core/channel/MessageChannel.h"

#include "core/messages/MessageHeader.h"
#include "core/messages/ProtocolError.h"
#include "core/platform/ProgrammingError.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace kestrova {

namespace {

constexpr std::size_t headerSize = Vessa::headerSize;
constexpr std::int64_t tagSize = RecordCipher::tagSize;

MessageChannel::Error errorOf(const std::optional<NetworkError>& error) {
    return error ? std::make_exception_ptr(*error) : nullptr;
}

MessageChannel::Error protocolError(const char* text) {
    return std::make_exception_ptr(ProtocolError(text));
}

// The header of the message at `at` of a buffer of whole messages: "partial message" when the buffer
// ends inside it.
MessageHeader wholeMessageAt(std::span<const std::uint8_t> messages, std::size_t at) {
    if (messages.size() - at < headerSize) {
        throw ProtocolError("partial message");
    }
    const MessageHeader header = parseHeader(messages.subspan(at, headerSize));
    if (messages.size() - at - headerSize < header.length) {
        throw ProtocolError("partial message");
    }
    return header;
}

} // namespace

std::shared_ptr<MessageChannel> MessageChannel::make(std::shared_ptr<Connection> connection, Clock& clock,
                                                     Crypto& crypto) {
    if (!connection) {
        programmingError("a channel needs a connection");
    }
    return std::shared_ptr<MessageChannel>(new MessageChannel(std::move(connection), clock, crypto));
}

MessageChannel::MessageChannel(std::shared_ptr<Connection> connection, Clock& clock, Crypto& crypto)
    : connection_(std::move(connection)), clock_(clock), crypto_(crypto) {}

TcpParameters MessageChannel::tcpParameters(std::optional<std::string> interface) {
    return kestrova::tcpParameters(std::move(interface));
}

void MessageChannel::start(Queue& queue, Completion onReady) {
    queue_ = &queue;
    onReady_ = std::move(onReady);
    // The owner decides how long the channel lives; the connection only reports to it while it does.
    connection_->onStateChange = [weak = weak_from_this()](Connection::State state,
                                                           const std::optional<NetworkError>& error) {
        if (const auto self = weak.lock()) {
            self->stateChanged(state, error);
        }
    };
    connection_->onReceiveProgress = [weak = weak_from_this()](std::size_t) {
        const auto self = weak.lock();
        if (self && !self->isClosed_) {
            self->bytesArrived();
        }
    };
    connection_->start(queue);
    readNext();
}

void MessageChannel::stateChanged(Connection::State state, const std::optional<NetworkError>& error) {
    if (isClosed_) {
        return;
    }
    switch (state) {
    case Connection::State::ready:
        if (onReady_) {
            const Completion ready = onReady_;
            ready();
        }
        break;
    case Connection::State::waiting:
    case Connection::State::failed:
        close(errorOf(error));
        break;
    case Connection::State::cancelled:
        close();
        break;
    case Connection::State::setup:
    case Connection::State::preparing:
        break;
    }
}

void MessageChannel::readHeader() {
    connection_->receive(headerSize, [weak = weak_from_this()](std::vector<std::uint8_t> bytes, bool,
                                                               std::optional<NetworkError> error) {
        // Held for the whole delivery: onMessage may drop the owner's reference.
        const auto self = weak.lock();
        if (self && !self->isClosed_) {
            self->headerArrived(std::move(bytes), std::move(error));
        }
    });
}

void MessageChannel::bytesArrived() {
    lastArrival_ = clock_.now();
}

void MessageChannel::headerArrived(std::vector<std::uint8_t> header, std::optional<NetworkError> error) {
    if (error) {
        close(errorOf(error));
        return;
    }
    if (!header.empty()) {
        bytesArrived();
    }
    // The peer's end of stream, even in the middle of a header, is an orderly end.
    if (header.size() != headerSize) {
        close();
        return;
    }
    lastType_ = header[0];
    CheckedHeader checked;
    try {
        checked = checkHeader(header, opener_ != nullptr, [this](std::uint8_t type) { return limit(type); });
    } catch (const ProtocolError&) {
        close(std::current_exception());
        return;
    }
    if (checked.length == 0) {
        deliver(header, {});
        return;
    }
    // Held weakly like the header read: an owner that drops the channel in the middle of a message ends
    // it there, and neither the connection nor the announced length outlives the owner's interest.
    connection_->receive(checked.length, [weak = weak_from_this(), header = std::move(header),
                                          length = checked.length](std::vector<std::uint8_t> bytes, bool,
                                                                   std::optional<NetworkError> failure) {
        // Held for the whole delivery, and the header copied out first: onMessage may drop the owner's
        // reference, and the connection may drop this closure while the message is handled.
        const auto self = weak.lock();
        const std::vector<std::uint8_t> sealedHeader = header;
        if (self && !self->isClosed_) {
            self->payloadArrived(sealedHeader, length, std::move(bytes), std::move(failure));
        }
    });
}

void MessageChannel::payloadArrived(const std::vector<std::uint8_t>& header, std::size_t length,
                                    std::vector<std::uint8_t> payload, std::optional<NetworkError> error) {
    if (error) {
        close(errorOf(error));
        return;
    }
    if (!payload.empty()) {
        bytesArrived();
    }
    if (payload.size() != length) {
        close();
        return;
    }
    deliver(header, std::move(payload));
}

void MessageChannel::deliver(const std::vector<std::uint8_t>& header, std::vector<std::uint8_t> payload) {
    if (opener_) {
        const double began = clock_.now();
        bool opened = true;
        try {
            payload = opener_->open(payload, header);
        } catch (const std::exception&) {
            opened = false;
        }
        openTime_ += clock_.now() - began;
        if (!opened) {
            close(protocolError("a message failed to decrypt"));
            return;
        }
    }
    // Unknown kinds are read (and opened, which keeps the nonces in step) but not delivered.
    const auto type = messageTypeFromByte(header[0]);
    if (type && isReadingPaused_) {
        // Whatever the owner paused for waits with it: a message that was under way when it paused is
        // kept as it came, and handed over once it resumes.
        held_ = HeldMessage{*type, std::move(payload)};
        headerOwed_ = true;
        return;
    }
    if (type) {
        hand(*type, std::move(payload));
    }
    readNext();
}

void MessageChannel::hand(MessageType type, std::vector<std::uint8_t> payload) {
    if (onMessage) {
        // A copy: the handler may close the channel, which clears onMessage while it runs.
        const MessageHandler handler = onMessage;
        handler(type, std::move(payload));
    }
}

void MessageChannel::readNext() {
    if (isClosed_) {
        return;
    }
    if (isReadingPaused_) {
        headerOwed_ = true;
        return;
    }
    headerOwed_ = false;
    readHeader();
}

void MessageChannel::pauseReading() {
    isReadingPaused_ = true;
}

void MessageChannel::resumeReading() {
    if (!std::exchange(isReadingPaused_, false) || !headerOwed_ || isClosed_) {
        return;
    }
    // Later, from the queue: the caller may be in the middle of its own work, even of a handler.
    queue_->async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->resumed();
        }
    });
}

void MessageChannel::resumed() {
    if (isClosed_ || isReadingPaused_ || !headerOwed_) {
        return;
    }
    if (auto message = std::exchange(held_, std::nullopt)) {
        hand(message->type, std::move(message->payload));
    }
    readNext();
}

MessageChannel::CheckedHeader MessageChannel::checkHeader(std::span<const std::uint8_t> bytes, bool encrypted,
                                                          const LimitFunction& maxLength) {
    if (bytes.size() < headerSize) {
        throw ProtocolError("short header");
    }
    const MessageHeader header = parseHeader(bytes);
    const std::int64_t limit = std::min(maxLength(header.type), Vessa::maxMessageSize) + tagSize;
    if (static_cast<std::int64_t>(header.length) > limit) {
        throw ProtocolError("message too large");
    }
    const bool sealed = (header.flags & Vessa::sealedFlag) != 0;
    if (encrypted && !sealed) {
        throw ProtocolError("unencrypted message");
    }
    if (!encrypted && sealed) {
        throw ProtocolError("unexpected sealed message");
    }
    return {header.type, header.length};
}

std::int64_t MessageChannel::limit(std::uint8_t type) const {
    const auto kind = messageTypeFromByte(type);
    if (!kind) {
        return maxLength;
    }
    const auto entry = maxLengthByType.find(*kind);
    return std::max(maxLength, entry == maxLengthByType.end() ? std::int64_t{0} : entry->second);
}

void MessageChannel::send(MessageBytes messages, Completion completion) {
    if (isClosed_) {
        return;
    }
    if (!sealer_) {
        transmit(std::move(messages), std::move(completion));
        return;
    }
    auto sealed = seal(messages);
    if (sealed) {
        transmit(std::move(*sealed), std::move(completion));
    }
}

// The sealed form of every message of the buffer, or nothing when the channel had to close. The buffer is
// measured first, so that each record is sealed straight into its place in one buffer that is not
// cleared first: a frame is written once more, as ciphertext, and never zeroed on its way to the socket.
std::optional<MessageBytes> MessageChannel::seal(std::span<const std::uint8_t> messages) {
    try {
        std::size_t sealedSize = 0;
        for (std::size_t at = 0; at < messages.size();) {
            const std::size_t length = wholeMessageAt(messages, at).length;
            if (length + RecordCipher::tagSize > std::numeric_limits<std::uint32_t>::max()) {
                programmingError("a message too long to seal");
            }
            sealedSize += headerSize + length + RecordCipher::tagSize;
            at += headerSize + length;
        }
        MessageBytes out = MessageBytes::forOverwrite(sealedSize);
        std::uint8_t* to = out.data();
        for (std::size_t at = 0; at < messages.size();) {
            const MessageHeader plain = parseHeader(messages.subspan(at, headerSize));
            at += headerSize;
            const std::size_t sealedLength = plain.length + RecordCipher::tagSize;
            // Flags and reserved bytes of the plain header are not carried over.
            const std::array<std::uint8_t, headerSize> header = {
                plain.type,
                Vessa::sealedFlag,
                0,
                0,
                static_cast<std::uint8_t>(sealedLength),
                static_cast<std::uint8_t>(sealedLength >> 8),
                static_cast<std::uint8_t>(sealedLength >> 16),
                static_cast<std::uint8_t>(sealedLength >> 24),
            };
            to = std::copy(header.begin(), header.end(), to);
            sealer_->sealInto(messages.subspan(at, plain.length), header, std::span(to, sealedLength));
            to += sealedLength;
            at += plain.length;
        }
        return out;
    } catch (const std::exception&) {
        close(std::current_exception());
        return std::nullopt;
    }
}

void MessageChannel::transmit(MessageBytes bytes, Completion completion) {
    connection_->send(std::move(bytes), [weak = weak_from_this(), completion = std::move(completion)](
                                            std::optional<NetworkError> error) {
        if (error) {
            if (const auto self = weak.lock()) {
                self->close(errorOf(error));
            }
            return;
        }
        if (completion) {
            completion();
        }
    });
}

void MessageChannel::close(Error error) {
    if (isClosed_) {
        return;
    }
    // onClose may release the owner's reference; this call still finishes on a live channel.
    const auto keep = weak_from_this().lock();
    isClosed_ = true;
    held_.reset();
    connection_->cancel();
    const CloseHandler handler = std::move(onClose);
    onClose = nullptr;
    onMessage = nullptr;
    if (handler) {
        handler(std::move(error));
    }
}

void MessageChannel::encrypt(const SymmetricKey& send, const SymmetricKey& receive) {
    sealer_ = std::make_unique<RecordCipher>(send, crypto_);
    opener_ = std::make_unique<RecordCipher>(receive, crypto_);
}

double MessageChannel::takeOpenTime() {
    return std::exchange(openTime_, 0.0);
}

std::string describe(const MessageChannel::Error& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace kestrova
