#pragma once

#include "core/crypto/RecordCipher.h"
#include "core/crypto/SymmetricKey.h"
#include "core/messages/MessageType.h"
#include "core/messages/Vessa.h"
#include "core/platform/MessageBytes.h"
#include "os/crypto/Crypto.h"
#include "os/dispatch/Clock.h"
#include "os/dispatch/Queue.h"
#include "os/net/Connection.h"
#include "os/net/TcpParameters.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrova {

// One connection as a stream of whole messages: 8-byte header, then the payload, sealed once encryption
// is on. Reads one message at a time, checks each header against the size limits and the encryption
// state, opens sealed payloads, hands every message of a known kind to onMessage and reports its own end
// exactly once through onClose.
//
// A channel belongs to the queue it is started on: start() and every other call are made there, and
// every callback runs there. Made only through make(); the owner keeps the only shared_ptr, and nothing
// the connection holds keeps the channel, not even a message half read. Destroying a channel releases its
// connection without calling onClose. A channel stays alive for the whole of any callback of its, so an
// onMessage or onClose may close it or drop the owner's reference.
class MessageChannel : public std::enable_shared_from_this<MessageChannel> {
public:
    // An error of the connection (NetworkError), of the protocol (ProtocolError) or of the cipher; null
    // for an orderly end.
    using Error = std::exception_ptr;
    using MessageHandler = std::function<void(MessageType type, std::vector<std::uint8_t> payload)>;
    using CloseHandler = std::function<void(Error error)>;
    using Completion = std::function<void()>;
    using LimitFunction = std::function<std::int64_t(std::uint8_t type)>;

    // The type byte and payload length of a header that passed checkHeader().
    struct CheckedHeader {
        std::uint8_t type = 0;
        std::size_t length = 0;
    };

    // Over a connection that has not been started. `clock` (monotonic) times the opening of payloads.
    static std::shared_ptr<MessageChannel> make(std::shared_ptr<Connection> connection, Clock& clock,
                                                Crypto& crypto = systemCrypto());

    ~MessageChannel() = default;
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    // Set before start(). onMessage gets every message of a known kind with its payload opened.
    MessageHandler onMessage;
    // Told once, when the channel ends.
    CloseHandler onClose;

    // Payload limit of every kind without a larger entry in maxLengthByType; raised once the peer is
    // trusted. Whatever the limits say, no payload above Vessa::maxMessageSize + 16 is accepted.
    std::int64_t maxLength = Vessa::maxUntrustedMessageSize;
    // Per-kind limits; an entry only ever raises the limit of its kind.
    std::unordered_map<MessageType, std::int64_t> maxLengthByType;

    // Plain TCP, no delay, and when an interface is named, that interface only.
    static TcpParameters tcpParameters(std::optional<std::string> interface = std::nullopt);

    // Starts the connection on `queue` and reads the first header. Called on `queue`. onReady, if given,
    // runs when the connection becomes ready.
    void start(Queue& queue, Completion onReady = {});

    // Sends a buffer of one or more whole plain messages (as makeMessage() writes them), each sealed
    // when encryption is on, in one network send. `completion` runs once the network has taken the
    // bytes; never when the channel is closed, the buffer is malformed ("partial message", which closes
    // the channel and sends nothing) or the send fails (which closes the channel).
    void send(MessageBytes messages, Completion completion = {});

    // Hands the bytes to the connection unchanged as one send.
    void transmit(MessageBytes bytes, Completion completion = {});

    // While paused, nothing is delivered and no new message is begun: a message already under way is read
    // and kept, the next header waits, and the peer's bytes wait in the network (which is how a reader
    // slower than its peer holds the peer back). Resuming delivers a kept message and reads on, in work
    // queued on the channel's queue. Either may be called from onMessage.
    void pauseReading();
    void resumeReading();
    bool isReadingPaused() const { return isReadingPaused_; }

    // Ends the channel: cancels the connection and tells onClose (before returning) with `error`, null
    // for an orderly end. Only the first call counts; nothing is delivered after it.
    void close(Error error = nullptr);

    // From now on seals what is sent with `send` and opens what arrives with `receive`, each cipher
    // fresh (sequence 0). Called between two messages; calling it again replaces both ciphers.
    void encrypt(const SymmetricKey& send, const SymmetricKey& receive);

    // Seconds spent opening sealed payloads since the last call.
    double takeOpenTime();

    // When bytes from the peer last arrived, on the clock the channel was made with: those of a whole
    // message, or part of one still coming, which over a slow link may take longer than any silence the
    // owner allows. Absent before any.
    std::optional<double> lastArrival() const { return lastArrival_; }

    // The payload limit of a type byte, before the ceiling.
    std::int64_t limit(std::uint8_t type) const;

    // The type byte of the last header read, which names the message a read error was about; absent
    // before the first header.
    std::optional<std::uint8_t> lastType() const { return lastType_; }

    bool isClosed() const { return isClosed_; }
    bool isEncrypted() const { return sealer_ != nullptr; }

    // The header test of the read path on `bytes`: "short header", "message too large",
    // "unencrypted message" or "unexpected sealed message" as a thrown ProtocolError.
    static CheckedHeader checkHeader(std::span<const std::uint8_t> bytes, bool encrypted,
                                     const LimitFunction& maxLength);

private:
    MessageChannel(std::shared_ptr<Connection> connection, Clock& clock, Crypto& crypto);

    void stateChanged(Connection::State state, const std::optional<NetworkError>& error);
    void bytesArrived();
    void readHeader();
    // The next header, unless reading is paused.
    void readNext();
    void hand(MessageType type, std::vector<std::uint8_t> payload);
    void resumed();
    void headerArrived(std::vector<std::uint8_t> header, std::optional<NetworkError> error);
    void payloadArrived(const std::vector<std::uint8_t>& header, std::size_t length,
                        std::vector<std::uint8_t> payload, std::optional<NetworkError> error);
    void deliver(const std::vector<std::uint8_t>& header, std::vector<std::uint8_t> payload);
    std::optional<MessageBytes> seal(std::span<const std::uint8_t> messages);

    struct HeldMessage {
        MessageType type;
        std::vector<std::uint8_t> payload;
    };

    std::shared_ptr<Connection> connection_;
    Queue* queue_ = nullptr;
    Clock& clock_;
    Crypto& crypto_;
    Completion onReady_;
    bool isClosed_ = false;
    bool isReadingPaused_ = false;
    // No header read is under way: reading was paused between messages, or held_ waits.
    bool headerOwed_ = false;
    std::optional<HeldMessage> held_;
    std::unique_ptr<RecordCipher> sealer_;
    std::unique_ptr<RecordCipher> opener_;
    double openTime_ = 0;
    std::optional<std::uint8_t> lastType_;
    std::optional<double> lastArrival_;
};

// The text of a channel's error ("Connection reset by peer", "message too large").
std::string describe(const MessageChannel::Error& error);

} // namespace kestrova
