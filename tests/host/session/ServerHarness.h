#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/CursorHello.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/PairingCode.h"
#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/Goodbye.h"
#include "core/messages/Hello.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/PairingResult.h"
#include "core/pairing/PairingStore.h"
#include "host/session/VessaServer.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/dispatch/ManualQueue.h"
#include "os/dispatch/VirtualClock.h"
#include "os/net/MemoryConnection.h"
#include "os/settings/Settings.h"
#include "tests/host/session/HeldConnection.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::test {

class FakeComputerName : public ComputerName {
public:
    std::optional<std::string> name = "Studio";
    std::optional<std::string> current() override { return name; }
};

// A listener the test feeds connections into, or makes fail.
class FakeListener : public Listener {
public:
    void start(Queue& /*queue*/) override { started = true; }
    void cancel() override { cancelled = true; }

    std::uint16_t port = 0;
    TcpParameters parameters;
    std::optional<Service> service;
    bool started = false;
    bool cancelled = false;
};

// The server on a ManualQueue and virtual time, with everything it reports written down.
class ServerHarness {
public:
    explicit ServerHarness(bool advertise = false, std::uint16_t port = 47810) {
        VessaServer::Environment environment;
        environment.makeListener = [this](std::uint16_t p, const TcpParameters& parameters,
                                          const std::optional<Listener::Service>& service) {
            if (listenFailures > 0) {
                --listenFailures;
                throw NetworkError(std::make_error_code(std::errc::address_in_use));
            }
            auto made = std::make_unique<FakeListener>();
            made->port = p;
            made->parameters = parameters;
            made->service = service;
            listeners.push_back(made.get());
            return made;
        };
        environment.computerName = computerName;
        environment.clock = &clock;
        environment.crypto = &systemCrypto();
        server = VessaServer::make(queue, store, port, advertise, std::move(environment));
        server->onHello = [this](const Hello& hello) { hellos.push_back(hello); };
        server->onAck = [this](std::uint32_t id) { acks.push_back(id); };
        server->onDisconnect = [this] { ++disconnects; };
        server->onError = [this](const std::string& text) { errors.push_back(text); };
        server->onPairingRequest = [this](const VessaServer::PairingRequest& request) {
            requests.push_back(request);
        };
        server->onPairingCancelled = [this](int id) { cancelled.push_back(id); };
        server->onNotice = [this](const std::optional<std::string>& text) { notices.push_back(text); };
        server->onViewerStats = [this](const ViewerStats& stats) { stats_.push_back(stats); };
        server->onColourProfile = [this](const std::vector<std::uint8_t>& icc) { profiles.push_back(icc); };
    }

    void start() {
        server->start();
        queue.runDue();
    }

    FakeListener& listener() {
        if (listeners.empty()) {
            ADD_FAILURE() << "no listener";
        }
        return *listeners.back();
    }

    void run() { queue.runDue(); }
    void advance(double seconds) { queue.advance(seconds); }

    bool logged(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    LogCapture log;
    VirtualClock clock{1000};
    ManualQueue queue{clock};
    TempFolder folder;
    Settings settings{folder / "settings.json", Arguments(), [](std::string_view) {}};
    std::shared_ptr<PairingStore> store = std::make_shared<PairingStore>(
        X25519PrivateKey::generate().rawRepresentation(), true, settings, "pairedViewers");
    std::shared_ptr<FakeComputerName> computerName = std::make_shared<FakeComputerName>();
    int listenFailures = 0;
    std::vector<FakeListener*> listeners;
    std::shared_ptr<VessaServer> server;

    std::vector<Hello> hellos;
    std::vector<std::uint32_t> acks;
    int disconnects = 0;
    std::vector<std::string> errors;
    std::vector<VessaServer::PairingRequest> requests;
    std::vector<int> cancelled;
    std::vector<std::optional<std::string>> notices;
    std::vector<ViewerStats> stats_;
    std::vector<std::vector<std::uint8_t>> profiles;
};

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
// in-memory connection, the viewer's half of the handshake, of pairing and of the cursor channel.
class ScriptedViewer {
public:
    explicit ScriptedViewer(ServerHarness& harness, X25519PrivateKey identity = X25519PrivateKey::generate())
        : h(harness), identity_(identity) {}

    // Connects through the server's listener; nothing is sent. With `holdHostSends`, the host's sends on
    // this connection go out but are never confirmed while `held->holding` stays on.
    void connect(bool holdHostSends = false) {
        auto [memoryHostEnd, viewerEnd] = MemoryConnection::makePair();
        std::shared_ptr<Connection> hostEnd = memoryHostEnd;
        if (holdHostSends) {
            held = std::make_shared<HeldConnection>(memoryHostEnd);
            hostEnd = held;
        }
        channel = MessageChannel::make(viewerEnd, h.clock);
        channel->maxLength = Vessa::maxMessageSize;
        channel->onMessage = [this](MessageType type, std::vector<std::uint8_t> payload) {
            received(type, std::move(payload));
        };
        channel->onClose = [this](const MessageChannel::Error&) { closed = true; };
        channel->start(h.queue);
        h.listener().onNewConnection(hostEnd);
        h.run();
    }

    void sendPlain(MessageType type, const std::vector<std::uint8_t>& payload) {
        channel->send(makeMessage(type, payload));
        h.run();
    }

    void sendOffer() {
        const Handshake::Offer offer{identity_.publicKey(), ephemeral_.publicKey()};
        sendPlain(MessageType::handshake, offer.encoded(false));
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

    const X25519PrivateKey& identity() const { return identity_; }
    std::vector<std::uint8_t> publicKey() const {
        return {identity_.publicKey().begin(), identity_.publicKey().end()};
    }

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
            keys = Handshake::viewerKeys(identity_, ephemeral_, host);
            channel->encrypt(keys->viewerToHost, keys->hostToViewer);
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

    ServerHarness& h;
    X25519PrivateKey identity_;
    X25519PrivateKey ephemeral_ = X25519PrivateKey::generate();
    std::array<std::uint8_t, 32> commitment_{};
    PairingCode::Nonce viewerNonce_{};
};

// A viewer's cursor channel: a plain opening with the token and a salt, then sealed messages.
class ScriptedCursor {
public:
    ScriptedCursor(ServerHarness& harness, const Handshake::SessionKeys& session)
        : h(harness), keys_(session) {}

    void open(std::uint32_t token, const Handshake::RealtimeSalt& salt) {
        auto [hostEnd, viewerEnd] = MemoryConnection::makePair();
        channel = MessageChannel::make(viewerEnd, h.clock);
        channel->onMessage = [this](MessageType type, std::vector<std::uint8_t>) { types.push_back(type); };
        channel->onClose = [this](const MessageChannel::Error&) { closed = true; };
        channel->start(h.queue);
        h.listener().onNewConnection(hostEnd);
        h.run();
        channel->send(CursorHello{token, salt}.message());
        const Handshake::RealtimeKeys realtime = Handshake::realtimeKeys(keys_, salt);
        channel->encrypt(realtime.viewerToHost, realtime.hostToViewer);
        h.run();
    }

    void sendPing() {
        channel->send(makeMessage(MessageType::ping, {}));
        h.run();
    }

    std::shared_ptr<MessageChannel> channel;
    std::vector<MessageType> types;
    bool closed = false;

private:
    ServerHarness& h;
    Handshake::SessionKeys keys_;
};

inline Handshake::RealtimeSalt freshSalt() {
    const PairingCode::Nonce nonce = PairingCode::randomNonce();
    Handshake::RealtimeSalt salt{};
    std::copy_n(nonce.begin(), salt.size(), salt.begin());
    return salt;
}

} // namespace kestrova::test
