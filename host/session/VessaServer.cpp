#include "host/session/VessaServer.h"

#include "core/channel/LinkName.h"
#include "core/crypto/CursorHello.h"
#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/ColourProfileMessage.h"
#include "core/messages/Heartbeat.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/MessageTypeName.h"
#include "core/messages/ProtocolError.h"
#include "core/messages/Vessa.h"
#include "core/platform/Brand.h"
#include "core/platform/Log.h"
#include "core/platform/ProgrammingError.h"
#include "os/crypto/X25519PrivateKey.h"

#include <algorithm>

namespace kestrova {

namespace {

std::vector<std::uint8_t> ping() {
    return makeMessage(MessageType::ping, {});
}

} // namespace

std::shared_ptr<VessaServer> VessaServer::make(Queue& queue, std::shared_ptr<PairingStore> store,
                                               std::uint16_t port, bool advertise, Environment environment) {
    if (!store || !environment.makeListener || !environment.computerName || !environment.clock ||
        !environment.crypto) {
        programmingError("VessaServer made without its store or environment");
    }
    return std::shared_ptr<VessaServer>(
        new VessaServer(queue, std::move(store), port, advertise, std::move(environment)));
}

VessaServer::VessaServer(Queue& q, std::shared_ptr<PairingStore> pairingStore, std::uint16_t port,
                         bool shouldAdvertise, Environment environment)
    : queue(q), env(std::move(environment)), store(std::move(pairingStore)), listenPort(port),
      advertise(shouldAdvertise) {}

VessaServer::~VessaServer() {
    heartbeatTimer.cancel();
    if (listener) {
        listener->cancel();
    }
}

// MARK: Listening

void VessaServer::start() {
    queue.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->listen();
        }
    });
    heartbeatTimer.cancel();
    heartbeatTimer = queue.repeating(Heartbeat::interval, Heartbeat::interval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->heartbeat();
        }
    });
}

void VessaServer::listen() {
    const auto retryLater = [this] {
        queue.asyncAfter(listenRetryDelay, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->listen();
            }
        });
    };
    std::optional<Listener::Service> service;
    if (advertise) {
        service = Listener::Service{computerName(), std::string(Vessa::serviceType)};
    }
    std::unique_ptr<Listener> made;
    try {
        made = env.makeListener(listenPort, MessageChannel::tcpParameters(), service);
    } catch (const std::exception& error) {
        if (onError) {
            onError("Could not listen on port " + std::to_string(listenPort) + ": " + error.what());
        }
        retryLater();
        return;
    }
    Listener* raw = made.get();
    made->onNewConnection = [weak = weak_from_this()](std::shared_ptr<Connection> connection) {
        if (auto self = weak.lock()) {
            self->accept(std::move(connection));
        }
    };
    made->onFailed = [weak = weak_from_this(), raw](const NetworkError& error) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (self->onError) {
            self->onError(std::string("Network listener failed: ") + error.what());
        }
        // Cancelled here, released when the next listen() replaces it: not inside its own callback.
        raw->cancel();
        self->queue.asyncAfter(listenRetryDelay, [weak] {
            if (auto again = weak.lock()) {
                again->listen();
            }
        });
    };
    made->start(queue);
    if (listener) {
        listener->cancel();
    }
    listener = std::move(made);
}

void VessaServer::accept(std::shared_ptr<Connection> connection) {
    if (peers.size() >= maxConnections) {
        connection->cancel();
        return;
    }
    auto peer = std::make_shared<Peer>();
    peer->connection = connection;
    peer->channel = MessageChannel::make(std::move(connection), *env.clock, *env.crypto);
    peer->opened = now();
    peer->lastHeard = peer->opened;
    peers[peer->channel.get()] = peer;

    const std::weak_ptr<VessaServer> weakSelf = weak_from_this();
    const std::weak_ptr<Peer> weakPeer = peer;
    peer->channel->onMessage = [weakSelf, weakPeer](MessageType type, std::vector<std::uint8_t> payload) {
        auto self = weakSelf.lock();
        auto held = weakPeer.lock();
        if (!self || !held) {
            return;
        }
        held->lastHeard = self->now();
        try {
            self->handle(type, payload, held);
        } catch (const std::exception& error) {
            Log::line(std::string("Dropping a viewer connection: ") + error.what());
            held->channel->close(std::current_exception());
        }
    };
    peer->channel->onClose = [weakSelf, weakPeer](const MessageChannel::Error&) {
        auto self = weakSelf.lock();
        auto held = weakPeer.lock();
        if (self && held) {
            self->closed(held);
        }
    };
    peer->channel->start(queue);
}

// MARK: Messages

void VessaServer::handle(MessageType type, const std::vector<std::uint8_t>& payload, PeerPtr peer) {
    switch (peer->stage) {
    case Stage::newConnection:
        switch (type) {
        case MessageType::handshake:
            handshake(Handshake::Offer::decode(payload), peer);
            return;
        case MessageType::cursorHello:
            realtimeHello(payload, peer);
            return;
        case MessageType::hello:
            legacyHello(Hello::decode(payload), peer);
            return;
        default:
            throw ProtocolError("unexpected first message " + std::string(caseName(type)));
        }
    case Stage::secured:
        if (type == MessageType::handshake) {
            ByteReader reader(payload);
            peer->viewerKnowsHost = (reader.u8() & 1U) != 0;
        } else if (type == MessageType::hello) {
            helloArrived(payload, peer);
        }
        return;
    case Stage::pairing:
        if (type == MessageType::pairNonce) {
            pairNonce(payload, peer);
        }
        return;
    case Stage::streaming:
        // Only the viewer the picture goes to paces it: one that was just replaced, still in its
        // hang-up, must not drive the new viewer's stream.
        if (peer != main) {
            return;
        }
        if (type == MessageType::ack) {
            ByteReader reader(payload);
            const std::uint32_t id = reader.u32();
            if (onAck) {
                onAck(id);
            }
        } else if (type == MessageType::viewerStats) {
            const ViewerStats stats = ViewerStats::decode(payload);
            if (onViewerStats) {
                onViewerStats(stats);
            }
        } else if (type == MessageType::colourProfile) {
            std::vector<std::uint8_t> icc;
            try {
                icc = ColourProfileMessage::decode(payload);
            } catch (const std::exception&) {
                Log::line("Colour: ignoring a bad profile");
                return;
            }
            if (onColourProfile) {
                onColourProfile(icc);
            }
        }
        return;
    case Stage::realtimeWait:
        promote(peer);
        return;
    case Stage::legacy:
    case Stage::parked:
    case Stage::realtime:
        return;
    }
}

void VessaServer::helloArrived(const std::vector<std::uint8_t>& payload, PeerPtr peer) {
    // One description per connection: a second would offer the update and start streaming again.
    if (peer->hello) {
        return;
    }
    if (!peer->viewerKnowsHost) {
        throw ProtocolError("hello before handshake");
    }
    peer->hello = Hello::decode(payload);
    const bool updateSent = offerUpdate(peer, *peer->hello);
    if (*peer->viewerKnowsHost && peer->hostKnowsViewer) {
        startStreaming(peer);
    } else if (updateSent) {
        queue.asyncAfter(pairingDelayAfterUpdate,
                         [weakSelf = weak_from_this(), weakPeer = std::weak_ptr<Peer>(peer)] {
                             auto self = weakSelf.lock();
                             auto held = weakPeer.lock();
                             if (self && held && self->peers.contains(held->channel.get()) &&
                                 held->stage == Stage::secured && held->isOpen()) {
                                 self->beginPairing(held);
                             }
                         });
    } else {
        beginPairing(peer);
    }
}

void VessaServer::promote(PeerPtr peer) {
    const PeerPtr session = peer->session.lock();
    if (main && session == main) {
        peer->stage = Stage::realtime;
        peer->channel->maxLength = Vessa::maxMessageSize;
        const PeerPtr previous = cursor;
        cursor = peer;
        if (previous && previous != peer) {
            previous->channel->close();
        }
    } else {
        peer->channel->close();
    }
}

void VessaServer::closed(PeerPtr peer) {
    peers.erase(peer->channel.get());
    const bool ownsNotice = noticeOwner.lock() == peer;
    if (peer == main) {
        main = nullptr;
        if (const PeerPtr channelOfCursor = std::exchange(cursor, nullptr)) {
            channelOfCursor->channel->close();
        }
        if (onDisconnect) {
            onDisconnect();
        }
    } else if (peer == cursor) {
        cursor = nullptr;
    } else if (peer == parked) {
        parked = nullptr;
    } else if (peer == pairing) {
        pairing = nullptr;
        if (ownsNotice) {
            notice(std::nullopt, nullptr);
        }
        if (onPairingCancelled) {
            onPairingCancelled(peer->pairingID);
        }
    } else if (peer->stage == Stage::legacy) {
        if (ownsNotice) {
            notice(std::nullopt, nullptr);
        }
    }
}

// MARK: Keep-alive

void VessaServer::heartbeat() {
    const double time = now();
    std::vector<PeerPtr> all;
    all.reserve(peers.size());
    for (const auto& [channel, peer] : peers) {
        all.push_back(peer);
    }
    for (PeerPtr peer : all) {
        if (peer->isOpen()) {
            keepAlive(peer, time);
        }
    }
}

void VessaServer::keepAlive(PeerPtr peer, double time) {
    const auto pingOrDrop = [&] {
        if (time - peer->lastHeard > Heartbeat::hostTimeout) {
            Log::line(Log::peerText(nameOf(*peer)) + " stopped responding");
            peer->channel->close();
        } else {
            peer->channel->send(ping());
        }
    };
    switch (peer->stage) {
    case Stage::newConnection:
    case Stage::realtimeWait:
        if (time - peer->opened > openingTimeout) {
            peer->channel->close();
        }
        return;
    case Stage::legacy:
        if (time - peer->opened > legacyTimeout) {
            peer->channel->close();
        }
        return;
    case Stage::secured:
        if (!peer->hello && time - peer->opened > openingTimeout) {
            peer->channel->close();
        } else {
            pingOrDrop();
        }
        return;
    case Stage::pairing:
    case Stage::parked:
        pingOrDrop();
        return;
    case Stage::streaming:
        if (viewerSendsHeartbeat) {
            pingOrDrop();
        } else {
            peer->channel->send(ping());
        }
        return;
    case Stage::realtime:
        return;
    }
}

// MARK: Streaming

void VessaServer::startStreaming(PeerPtr peer) {
    if (!peer->hello) {
        return;
    }
    peer->channel->maxLength = Vessa::maxMessageSize;
    if (isAsleep) {
        hangUp(peer, Goodbye::Reason::sleeping);
        return;
    }
    if (paused) {
        park(peer);
        return;
    }
    const PeerPtr previous = main;
    main = peer;
    peer->stage = Stage::streaming;
    if (const PeerPtr channelOfCursor = std::exchange(cursor, nullptr)) {
        channelOfCursor->channel->close();
    }
    if (previous && previous != peer) {
        hangUp(previous, Goodbye::Reason::replaced);
    }
    streamToken = randomToken();
    viewerSendsHeartbeat = peer->hello->features.contains(ViewerFeatures::heartbeat);
    if (onHello) {
        onHello(*peer->hello);
    }
}

void VessaServer::detachMain() {
    main = nullptr;
    if (const PeerPtr channelOfCursor = std::exchange(cursor, nullptr)) {
        channelOfCursor->channel->close();
    }
    if (onDisconnect) {
        onDisconnect();
    }
}

void VessaServer::park(PeerPtr peer) {
    if (peer == main) {
        detachMain();
    }
    if (parked && parked != peer) {
        hangUp(parked, Goodbye::Reason::replaced);
    }
    if (peer->declares(ViewerFeatures::goodbye)) {
        peer->stage = Stage::parked;
        parked = peer;
        peer->channel->send(Goodbye{Goodbye::Reason::paused}.message());
    } else {
        parked = nullptr;
        peer->channel->close();
    }
}

void VessaServer::hangUp(PeerPtr peer, Goodbye::Reason reason, std::function<void()> then) {
    // Runs once, from whichever comes first: the goodbye handed to the network, or the deadline. It keeps
    // the channel only weakly; the completion runs even when the peer has gone meanwhile.
    auto finish = [channel = std::weak_ptr<MessageChannel>(peer->channel), then = std::move(then),
                   done = std::make_shared<bool>(false)] {
        if (*done) {
            return;
        }
        *done = true;
        if (auto open = channel.lock()) {
            open->close();
        }
        if (then) {
            then();
        }
    };
    if (peer->declares(ViewerFeatures::goodbye) && peer->isOpen()) {
        auto shared = std::make_shared<std::function<void()>>(std::move(finish));
        peer->channel->send(Goodbye{reason}.message(), [shared] { (*shared)(); });
        queue.asyncAfter(goodbyeDeadline, [shared] { (*shared)(); });
    } else {
        finish();
    }
}

void VessaServer::sayGoodbye(Goodbye::Reason reason, std::function<void()> then) {
    std::vector<PeerPtr> leaving;
    if (main) {
        leaving.push_back(main);
        // No picture may follow the goodbye: the controller loses its target first.
        detachMain();
    }
    if (parked) {
        leaving.push_back(parked);
    }
    if (leaving.empty()) {
        if (then) {
            queue.async(std::move(then));
        }
        return;
    }
    auto remaining = std::make_shared<std::size_t>(leaving.size());
    auto allClosed = [&q = queue, remaining, then = std::move(then)] {
        if (--*remaining == 0 && then) {
            q.async(then);
        }
    };
    for (PeerPtr peer : leaving) {
        hangUp(peer, reason, allClosed);
    }
}

void VessaServer::pause() {
    if (paused) {
        return;
    }
    paused = true;
    if (main) {
        park(main);
    }
}

void VessaServer::resume() {
    if (!paused) {
        return;
    }
    paused = false;
    if (parked && parked->isOpen()) {
        const PeerPtr peer = std::exchange(parked, nullptr);
        startStreaming(peer);
    }
}

// MARK: Handshake and pairing

void VessaServer::handshake(const Handshake::Offer& offer, PeerPtr peer) {
    Crypto& crypto = *env.crypto;
    const X25519PrivateKey ephemeral = X25519PrivateKey::generate(crypto);
    const Handshake::SessionKeys keys =
        Handshake::hostKeys(X25519PrivateKey(store->identity(), crypto), ephemeral, offer, crypto);
    peer->keys = keys;
    peer->viewerKey.assign(offer.staticKey.begin(), offer.staticKey.end());
    peer->viewerKeyBytes = offer.staticKey;
    peer->hostKnowsViewer = store->contains(peer->viewerKey);
    const Handshake::Offer reply{store->publicKey(), ephemeral.publicKey(),
                                 peer->hostKnowsViewer ? Handshake::knowsPeer : std::uint8_t{0}};
    peer->channel->send(makeMessage(MessageType::handshake, reply.encoded(true)));
    peer->channel->encrypt(keys.hostToViewer, keys.viewerToHost);
    peer->stage = Stage::secured;
}

void VessaServer::realtimeHello(const std::vector<std::uint8_t>& payload, PeerPtr peer) {
    const CursorHello hello = CursorHello::decode(payload);
    // A salt already used on this session would bring back keys whose nonces have been used.
    if (!main || !main->keys || hello.token != streamToken || main->acceptedSalts.contains(hello.salt)) {
        throw ProtocolError("unknown session");
    }
    const Handshake::RealtimeKeys keys = Handshake::realtimeKeys(*main->keys, hello.salt, *env.crypto);
    main->acceptedSalts.insert(hello.salt);
    peer->channel->encrypt(keys.hostToViewer, keys.viewerToHost);
    peer->stage = Stage::realtimeWait;
    peer->session = main;
}

void VessaServer::beginPairing(PeerPtr peer) {
    if (!peer->keys) {
        return;
    }
    const double time = now();
    std::erase_if(declined, [time](const auto& entry) { return time - entry.second >= declineBarSeconds; });
    if (declined.contains(peer->viewerKeyBytes)) {
        refuse(peer, PairingResult::Outcome::declined, "Pairing was declined on " + computerName() + ".");
        return;
    }
    if (pairing && pairing != peer && pairing->isOpen()) {
        refuse(peer, PairingResult::Outcome::busy,
               nameOf(*pairing) + " is pairing with " + computerName() + " right now.");
        return;
    }
    Log::line(Log::peerText(nameOf(*peer)) + " (key " +
              PairingCode::fingerprint(peer->viewerKey, *env.crypto) + ") wants to pair");
    peer->pairingID = ++nextPairingID;
    peer->stage = Stage::pairing;
    pairing = peer;
    peer->hostNonce = PairingCode::randomNonce(*env.crypto);
    ByteWriter writer;
    writer.bytes(PairingCode::commitment(*peer->hostNonce, peer->keys->transcript, *env.crypto));
    writer.string(computerName());
    peer->channel->send(makeMessage(MessageType::pairBegin, writer.data));
}

void VessaServer::pairNonce(const std::vector<std::uint8_t>& payload, PeerPtr peer) {
    if (!peer->keys || !peer->hostNonce || peer->revealed) {
        throw ProtocolError("unexpected pairing nonce");
    }
    ByteReader reader(payload);
    const std::vector<std::uint8_t> bytes = reader.data(Handshake::nonceSize);
    PairingCode::Nonce viewerNonce{};
    std::copy(bytes.begin(), bytes.end(), viewerNonce.begin());
    peer->revealed = true;
    peer->channel->send(makeMessage(MessageType::pairReveal, *peer->hostNonce));
    const std::string code =
        PairingCode::code(peer->keys->transcript, viewerNonce, *peer->hostNonce, *env.crypto);
    const std::string name = nameOf(*peer);
    notice("Enter the code shown on " + name + " to pair with it", peer);
    if (onPairingRequest) {
        onPairingRequest(PairingRequest{peer->pairingID, name, code});
    }
}

void VessaServer::answerPairing(int id, bool accepted) {
    if (!pairing || pairing->pairingID != id || !pairing->isOpen()) {
        return;
    }
    const PeerPtr peer = std::exchange(pairing, nullptr);
    notice(std::nullopt, nullptr);
    const std::string name = nameOf(*peer);
    const std::string fingerprint = PairingCode::fingerprint(peer->viewerKey, *env.crypto);
    if (accepted) {
        store->add(peer->viewerKey, name);
        Log::line("Paired with " + Log::peerText(name) + " (key " + fingerprint + ")");
        const PairingResult result{PairingResult::Outcome::accepted, "Paired with " + computerName()};
        peer->channel->send(makeMessage(MessageType::pairResult, result.encoded()));
        startStreaming(peer);
    } else {
        declined[peer->viewerKeyBytes] = now();
        Log::line("Pairing with " + Log::peerText(name) + " declined");
        refuse(peer, PairingResult::Outcome::declined, "Pairing was declined on " + computerName() + ".");
    }
}

void VessaServer::refuse(PeerPtr peer, PairingResult::Outcome outcome, const std::string& message) {
    const PairingResult result{outcome, message};
    peer->channel->send(makeMessage(MessageType::pairResult, result.encoded()),
                        [channel = std::weak_ptr<MessageChannel>(peer->channel)] {
                            if (auto open = channel.lock()) {
                                open->close();
                            }
                        });
}

// MARK: Update offer and old viewers

bool VessaServer::offerUpdate(PeerPtr peer, const Hello& hello) {
    if (!hello.features.contains(ViewerFeatures::selfUpdate) || !viewerUpdate ||
        hello.viewerBuild >= viewerUpdate->build) {
        return false;
    }
    const std::size_t size = viewerUpdate->zip.size();
    const std::string kilobytes = std::to_string(size / 1024);
    if (size + 4 > static_cast<std::size_t>(Vessa::maxUpdateSize)) {
        Log::line("Not sending the " + std::string(Brand::viewerApp) + " update: at " + kilobytes +
                  " KB, viewers won't take it");
        return false;
    }
    Log::line("Sending " + Log::peerText(hello.name) + " the " + std::string(Brand::viewerApp) +
              " update: build " + std::to_string(viewerUpdate->build) + ", " + kilobytes + " KB");
    ByteWriter writer(Vessa::headerSize + 4 + size);
    writer.header(MessageType::update, size + 4);
    writer.u32(viewerUpdate->build);
    writer.bytes(viewerUpdate->zip);
    peer->channel->send(std::move(writer.data));
    return true;
}

void VessaServer::legacyHello(const Hello& hello, PeerPtr peer) {
    if (hello.features.contains(ViewerFeatures::secure)) {
        throw ProtocolError("unencrypted hello from a secure viewer");
    }
    peer->stage = Stage::legacy;
    peer->hello = hello;
    const std::string name = nameOf(*peer);
    const std::string viewerApp(Brand::viewerApp);
    Log::line(Log::peerText(name) + " runs " + viewerApp + " build " + std::to_string(hello.viewerBuild) +
              ", which can't pair");
    if (offerUpdate(peer, hello)) {
        notice("Updating " + viewerApp + " on " + name + "\u2026", peer);
    } else {
        notice(name + " needs the latest " + viewerApp + " to pair with this Mac", peer);
    }
}

// MARK: What the controller uses

std::optional<std::string> VessaServer::link() const {
    if (!main) {
        return std::nullopt;
    }
    const auto interface = main->connection->interfaceName();
    if (!interface) {
        return std::nullopt;
    }
    return linkName(*interface, env.interfaces);
}

std::optional<std::vector<std::uint8_t>> VessaServer::viewerKey() const {
    if (main) {
        return main->viewerKey;
    }
    if (parked) {
        return parked->viewerKey;
    }
    return std::nullopt;
}

bool VessaServer::sendToStream(std::vector<std::uint8_t> messages) {
    if (!main) {
        return false;
    }
    main->channel->send(std::move(messages));
    return true;
}

bool VessaServer::sendRealtime(std::vector<std::uint8_t> messages) {
    const PeerPtr target = cursor ? cursor : main;
    if (!target) {
        return false;
    }
    target->channel->send(std::move(messages));
    return true;
}

void VessaServer::closeStream() {
    if (main) {
        const PeerPtr peer = main;
        peer->channel->close();
    }
}

void VessaServer::closeViewer(std::span<const std::uint8_t> key) {
    std::vector<PeerPtr> matching;
    for (const auto& [channel, peer] : peers) {
        if (std::ranges::equal(peer->viewerKey, key)) {
            matching.push_back(peer);
        }
    }
    for (PeerPtr peer : matching) {
        peer->channel->close();
    }
}

// MARK: Helpers

void VessaServer::notice(const std::optional<std::string>& text, const PeerPtr& owner) {
    noticeOwner = owner;
    if (onNotice) {
        onNotice(text);
    }
}

std::string VessaServer::nameOf(const Peer& peer) {
    if (peer.hello && !peer.hello->name.empty()) {
        return peer.hello->name;
    }
    return "A viewer";
}

std::string VessaServer::computerName() const {
    auto name = env.computerName->current();
    return name && !name->empty() ? *name : "Mac";
}

std::uint32_t VessaServer::randomToken() {
    std::uint32_t value = 0;
    while (value == 0) {
        std::array<std::uint8_t, 4> bytes{};
        env.crypto->randomBytes(bytes);
        value = readU32(bytes.data(), 0);
    }
    return value;
}

} // namespace kestrova
