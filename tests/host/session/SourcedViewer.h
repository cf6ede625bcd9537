#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/CursorHello.h"
#include "core/crypto/PairingCode.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/MessageTypeName.h"
#include "core/messages/PairingResult.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/net/TcpConnection.h"
#include "tests/fakes/GatedConnection.h"
#include "tests/os/net/NetTestSupport.h"
#include "tests/support/ViewerOpening.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kestrova::test {

// A TCP socket connected to the server on 127.0.0.1 from `source`: on Linux every 127.0.0.x is a
// loopback address a client may bind to, so one machine plays peers at many addresses. -1 on failure.
inline int connectSocketFrom(const std::string& source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// A plain message of any type byte, known or not.
inline std::vector<std::uint8_t> messageOfTypeByte(std::uint8_t type, std::size_t length) {
    std::vector<std::uint8_t> message(Vessa::headerSize + length, 0x5A);
    message[0] = type;
    message[1] = 0;
    message[2] = 0;
    message[3] = 0;
    for (int i = 0; i < 4; ++i) {
        message[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    return message;
}

// A viewer played by the test over real TCP from a chosen loopback address, on its own queue, with the
// real protocol. What it receives is written down in `events`: the case name of each message type, a
// pairing result as "pairResult {outcome}: {message}", and its own end as "closed" (or "closed: {error}").
class SourcedViewer {
public:
    SourcedViewer(const std::string& source, std::uint16_t port,
                  X25519PrivateKey identity = X25519PrivateKey::generate())
        : opening_(std::move(identity)) {
        queue_.sync([&] {
            const int fd = connectSocketFrom(source, port);
            if (fd < 0) {
                events.add("not connected");
                return;
            }
            gate_ = std::make_shared<GatedConnection>(
                std::make_shared<TcpConnection>(fd, MessageChannel::tcpParameters()));
            channel_ = MessageChannel::make(gate_, clock_);
            channel_->maxLength = Vessa::maxMessageSize;
            channel_->onMessage = [this](MessageType type, std::vector<std::uint8_t> payload) {
                received(type, std::move(payload));
            };
            channel_->onClose = [this](const MessageChannel::Error& error) {
                events.add(error ? "closed: " + describe(error) : "closed");
            };
            channel_->start(queue_);
        });
    }

    ~SourcedViewer() {
        queue_.sync([this] {
            if (channel_) {
                channel_->onClose = nullptr;
                channel_->close();
            }
            channel_.reset();
        });
    }

    SourcedViewer(const SourcedViewer&) = delete;
    SourcedViewer& operator=(const SourcedViewer&) = delete;

    std::vector<std::uint8_t> publicKey() const { return opening_.publicKey(); }

    // The whole opening of a modern viewer: the offer and, once the host has answered, the follow-up
    // and `hello` (without a hello, the opening stops after the follow-up).
    void open(bool knowsHost, std::optional<Hello> hello) {
        knowsHost_ = knowsHost;
        hello_ = std::move(hello);
        sendMessages(opening_.offerMessage());
    }

    // The session keys, once the host has answered the offer.
    std::optional<Handshake::SessionKeys> keys() {
        std::optional<Handshake::SessionKeys> copy;
        queue_.sync([&] { copy = keys_; });
        return copy;
    }

    // Opens this connection as the cursor channel of the session with `keys` and stream `token`: its
    // plain hello, then sealing with the channel's own keys.
    void openCursor(const Handshake::SessionKeys& keys, std::uint32_t token) {
        queue_.sync([&] {
            const CursorHello hello{token, Handshake::RealtimeSalt{7, 7, 7}};
            channel_->send(hello.message());
            const Handshake::RealtimeKeys cursor = Handshake::realtimeKeys(keys, hello.salt);
            channel_->encrypt(cursor.viewerToHost, cursor.hostToViewer);
        });
    }

    // An old viewer's first message: its hello, in the clear.
    void sendLegacyHello(const Hello& hello) {
        sendMessages(makeMessage(MessageType::hello, hello.encoded()));
    }

    void sendNonce() {
        const PairingCode::Nonce nonce = PairingCode::randomNonce();
        sendMessages(
            makeMessage(MessageType::pairNonce, std::vector<std::uint8_t>(nonce.begin(), nonce.end())));
    }

    // Whole plain messages, sealed on the way once the opening has turned sealing on.
    void sendMessages(std::vector<std::uint8_t> messages) {
        queue_.sync([&] {
            if (channel_) {
                channel_->send(std::move(messages));
            }
        });
    }

    // From now on nothing more is read from the host: what it sends piles up in the socket buffers.
    void stopReading() {
        queue_.sync([this] {
            if (gate_) {
                gate_->stopReading();
            }
        });
    }

    // Ends the connection from this side, as a viewer that quits or loses its network.
    void close() {
        queue_.sync([this] {
            if (channel_) {
                channel_->close();
            }
        });
    }

    bool waitFor(const std::string& event) {
        return events.waitFor([&event](const std::vector<std::string>& all) {
            return std::find(all.begin(), all.end(), event) != all.end();
        });
    }

    bool waitForClose() {
        return events.waitFor([](const std::vector<std::string>& all) {
            return std::any_of(all.begin(), all.end(),
                               [](const std::string& event) { return event.starts_with("closed"); });
        });
    }

    std::size_t count(const std::string& event) {
        const auto all = events.all();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), event));
    }

    Events events;

private:
    void received(MessageType type, std::vector<std::uint8_t> payload) {
        if (type == MessageType::handshake && !channel_->isEncrypted()) {
            keys_ = opening_.seal(*channel_, Handshake::Offer::decode(payload));
            channel_->send(
                makeMessage(MessageType::handshake,
                            std::vector<std::uint8_t>{static_cast<std::uint8_t>(knowsHost_ ? 1 : 0)}));
            if (hello_) {
                channel_->send(makeMessage(MessageType::hello, hello_->encoded()));
            }
        }
        if (type == MessageType::pairResult) {
            const PairingResult result = PairingResult::decode(payload);
            events.add("pairResult " + std::to_string(static_cast<int>(result.outcome)) + ": " +
                       result.message);
            return;
        }
        events.add(std::string(caseName(type)));
    }

    MonotonicClock clock_;
    SerialQueue queue_{"test.sourced"};
    ViewerOpening opening_;
    std::shared_ptr<GatedConnection> gate_;
    std::shared_ptr<MessageChannel> channel_;
    bool knowsHost_ = true;
    std::optional<Hello> hello_;
    std::optional<Handshake::SessionKeys> keys_;
};

} // namespace kestrova::test
