/*
 * Takes in viewer connections, moves each through its stages from first message to streaming, and
 * keeps at most one main viewer, one cursor channel and one parked viewer. A message enters
 * through the channel's onMessage, goes to the handler for the peer's stage, and an exception
 * thrown there closes the channel. The end of a connection comes back through closed(), which
 * clears the roles the peer held and tells the controller. A repeating heartbeat drops silent or
 * overdue peers. Callbacks should be set before start(), and the code takes no locks, relying on
 * running on one queue.
 */
#include "host/session/VessaServer.h"

#include "core/channel/LinkName.h"
#include "core/crypto/CursorHello.h"
#include "core/messages/ByteReader.h"
#include "core/messages/ColourProfileMessage.h"
#include "core/messages/Heartbeat.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/MessageTypeName.h"
#include "core/messages/ProtocolError.h"
#include "core/messages/Vessa.h"
#include "core/platform/Brand.h"
#include "core/platform/Hex.h"
#include "core/platform/Log.h"
#include "core/platform/ProgrammingError.h"
#include "host/session/HangUp.h"
#include "host/session/StatisticsLine.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/net/NetworkError.h"
#include "os/net/SourceGroup.h"
#include "os/net/TcpConnection.h"
#include "os/process/FreeMemory.h"

#include <algorithm>

namespace kestrova {

namespace {

// If the close grace ever reached this wait, heartbeat() could ask for the memory back while a
// closing connection still held the update's bytes.
static_assert(VessaServer::updateLetGoSeconds > TcpConnection::closeGrace);

std::vector<std::uint8_t> ping() {
    return makeMessage(MessageType::ping, {});
}

// An end the peer caused by breaking the protocol, as opposed to an orderly one or the network's.
bool isViolation(const MessageChannel::Error& error) {
    // No error means an orderly end.
    if (!error) {
        return false;
    }
    try {
        // An exception_ptr can't be inspected directly, so the error is thrown again to sort it by
        // type. A NetworkError is the network's doing; whatever else is caught counts against the
        // peer, which matters for the log and for PairingGate::release().
        std::rethrow_exception(error);
    } catch (const NetworkError&) {
        return false;
    } catch (...) {
        return true;
    }
}

// A byte that matches no known type is shown as its number, so 200 would become "200" if no type
// had that value.
std::string typeText(std::uint8_t type) {
    if (const auto known = messageTypeFromByte(type)) {
        return std::string(caseName(*known));
    }
    return std::to_string(type);
}

} // namespace

// Wires the listener's callbacks after construction, since they need a weak pointer to the server
// and none exists until a shared_ptr owns it. Nothing listens before start().
std::shared_ptr<VessaServer> VessaServer::make(Queue& queue, std::shared_ptr<PairingStore> store,
                                               std::uint16_t port, bool advertise, Environment environment) {
    if (!store || !environment.makeListener || !environment.computerName || !environment.clock ||
        !environment.crypto) {
        programmingError("VessaServer made without its store or environment");
    }
    if (!environment.giveBackMemory) {
        environment.giveBackMemory = FreeMemory::giveBack;
    }
    if (!environment.ownNetworks) {
        // The lambda keeps its own copy of the interfaces, taken before the environment is moved
        // into the server below.
        environment.ownNetworks = [facts = environment.interfaces] { return facts.ipv6Networks(); };
    }
    // The constructor is private, so std::make_shared could not reach it.
    auto server = std::shared_ptr<VessaServer>(
        new VessaServer(queue, std::move(store), port, advertise, std::move(environment)));
    // The server owns the listener and the listener owns these callbacks; a strong pointer in them
    // would form a cycle that keeps the server alive for good.
    const std::weak_ptr<VessaServer> weak = server;
    server->listener_->onNewConnection = [weak](std::shared_ptr<Connection> connection) {
        if (auto self = weak.lock()) {
            self->accept(std::move(connection));
        }
    };
    server->listener_->onError = [weak](const std::string& text) {
        auto self = weak.lock();
        if (self && self->onError) {
            self->onError(text);
        }
    };
    return server;
}

// Members are initialised in the order the class declares them. env_ and store_ have to stay
// declared ahead of pairingGate_ and listener_, which are built from them.
VessaServer::VessaServer(Queue& queue, std::shared_ptr<PairingStore> store, std::uint16_t port,
                         bool advertise, Environment environment)
    : queue_(queue), env_(std::move(environment)), store_(std::move(store)),
      pairingGate_(PairingGate::make(queue, {store_, env_.computerName, env_.clock, env_.crypto})),
      listener_(ServerListener::make(queue, env_.makeListener, env_.computerName, port, advertise)) {}

// The timer's callback holds the server weakly, so a tick already queued finds nothing to lock and
// does nothing.
VessaServer::~VessaServer() {
    heartbeatTimer_.cancel();
}

// MARK: Listening

void VessaServer::start() {
    queue_.async([weak = std::weak_ptr<ServerListener>(listener_)] {
        if (auto listener = weak.lock()) {
            listener->listen();
        }
    });
    // A second start() replaces the timer instead of leaving two running.
    heartbeatTimer_.cancel();
    heartbeatTimer_ = queue_.repeating(Heartbeat::interval, Heartbeat::interval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->heartbeat();
        }
    });
}

// Admits a connection in two steps: first the limit for its source, then the limit for the whole
// server. With four untrusted connections from one source, a fifth is cancelled even when the
// server is nearly empty, so one source can't push out the others' connections by itself.
void VessaServer::accept(std::shared_ptr<Connection> connection) {
    const std::optional<Endpoint> remote = connection->remoteEndpoint();
    std::optional<std::string> source;
    // A connection that reports no remote endpoint has no source to count under, and meets only
    // the overall limit.
    if (remote) {
        source = sourceOf(remote->host);
        if (untrustedFrom(*source) >= maxUntrustedPerSource) {
            connection->cancel();
            return;
        }
    }
    if (peers_.size() >= maxConnections) {
        const PeerPtr oldest = oldestUntrusted();
        if (!oldest) {
            connection->cancel();
            return;
        }
        oldest->channel->close();
    }
    auto peer = std::make_shared<Peer>();
    peer->connection = connection;
    if (remote) {
        peer->address = remote->host;
    }
    peer->source = std::move(source);
    // The first connection gets 1. These numbers only grow, so the smallest one marks the oldest
    // peer in oldestUntrusted().
    peer->order = ++accepted_;
    peer->channel = MessageChannel::make(std::move(connection), *env_.clock, *env_.crypto);
    peer->clock = env_.clock;
    peer->backlogLimit = backlogBaseBytes;
    peer->opened = now();
    peer->lastHeard = peer->opened;
    // The key is a raw pointer to a channel that the stored peer itself owns, so it stays valid as
    // long as the entry does.
    peers_[peer->channel.get()] = peer;

    // The peer owns its channel and the channel owns these callbacks, so a strong peer pointer
    // inside them would keep both from being freed.
    const std::weak_ptr<VessaServer> weakSelf = weak_from_this();
    const std::weak_ptr<Peer> weakPeer = peer;
    peer->channel->onMessage = [weakSelf, weakPeer](MessageType type, std::vector<std::uint8_t> payload) {
        auto self = weakSelf.lock();
        auto held = weakPeer.lock();
        if (!self || !held) {
            return;
        }
        // Set before the message is looked at, so that one the current stage ignores still counts
        // as a sign of life.
        held->lastHeard = self->now();
        try {
            self->handle(type, payload, held);
        } catch (const std::exception&) {
            // Logged with the rest of the violations when the channel reports its end.
            held->channel->close(std::current_exception());
        }
    };
    peer->channel->onClose = [weakSelf, weakPeer](const MessageChannel::Error& error) {
        auto self = weakSelf.lock();
        auto held = weakPeer.lock();
        if (self && held) {
            self->closed(held, error);
        }
    };
    // Started last: both callbacks and the entry in peers_ have to be in place before the first
    // message or close can arrive.
    peer->channel->start(queue_);
}

// Undoes whatever the peer was part of. It is taken by value because erasing the map entry, and
// then clearing main_, cursor_ or parked_, may release the other references while the peer is
// still needed here.
void VessaServer::closed(PeerPtr peer, const MessageChannel::Error& error) {
    // Leaves the map first, so that callbacks run below already see the connection count without
    // it.
    peers_.erase(peer->channel.get());
    const bool violation = isViolation(error);
    if (violation) {
        logViolation(*peer, error);
    }
    const bool ownsNotice = noticeOwner_.lock() == peer;
    // The update was cut short by the close. Resetting the pointer here also keeps the completion
    // callback in offerUpdate() from recording the same end twice.
    if (updateInFlight_.lock() == peer) {
        updateInFlight_.reset();
        updateEnded();
    }
    // Each role is cleared before anything is closed or reported. When the cursor channel's own
    // end then arrives here, cursor_ no longer names it, and onDisconnect already sees a server
    // without a streaming viewer.
    if (peer == main_) {
        main_ = nullptr;
        if (const PeerPtr channelOfCursor = std::exchange(cursor_, nullptr)) {
            channelOfCursor->channel->close();
        }
        if (onDisconnect) {
            onDisconnect();
        }
    } else if (peer == cursor_) {
        cursor_ = nullptr;
    } else if (peer == parked_) {
        // No onDisconnect: a viewer parked out of streaming was reported gone by detachMain(), and
        // one parked on arrival was never announced through onHello.
        parked_ = nullptr;
    } else if (const std::optional<int> pairingID = pairingGate_->release(peer, violation)) {
        if (ownsNotice) {
            notice(std::nullopt, nullptr);
        }
        if (onPairingCancelled) {
            onPairingCancelled(*pairingID);
        }
    } else if (peer->stage == Stage::legacy) {
        if (ownsNotice) {
            notice(std::nullopt, nullptr);
        }
    }
}

// Counted afresh from the map, so a peer that becomes trusted stops counting without any
// bookkeeping. A peer with no source matches no address.
std::size_t VessaServer::untrustedFrom(const std::string& source) const {
    return static_cast<std::size_t>(std::ranges::count_if(peers_, [&source](const auto& entry) {
        const Peer& peer = *entry.second;
        return !peer.isTrusted() && peer.source == source;
    }));
}

// A pairing whose question is up is never displaced, by a newcomer or by a flood of connections: the
// user may be typing its code.
VessaServer::PeerPtr VessaServer::oldestUntrusted() const {
    PeerPtr oldest;
    for (const auto& [channel, peer] : peers_) {
        const bool asking = peer->stage == Stage::pairing && peer->revealed;
        // The map is sorted by channel pointer, which says nothing about age, so the lowest order
        // number has to be searched for.
        if (!peer->isTrusted() && !asking && (!oldest || peer->order < oldest->order)) {
            oldest = peer;
        }
    }
    return oldest;
}

// One short line per connection dropped for breaking the protocol: what broke it and who sent it.
void VessaServer::logViolation(const Peer& peer, const MessageChannel::Error& error) {
    // This allowance is shared with dropNotReading(): together they write at most five lines a
    // second, however many connections are dropped.
    if (!violationLog_.allow(now())) {
        return;
    }
    std::string line = "Dropping a viewer connection: " + describe(error);
    const std::optional<std::uint8_t> type = peer.channel->lastType();
    if (type || peer.address) {
        line += " (";
        if (type) {
            line += typeText(*type);
        }
        if (peer.address) {
            line += std::string(type ? " " : "") + "from " + *peer.address;
        }
        line += ")";
    }
    Log::line(line);
}

// MARK: Keep-alive

void VessaServer::heartbeat() {
    const double time = now();
    // A copy, because closing a channel can lead to closed(), which erases from peers_ and would
    // invalidate an iterator over it. The copy also keeps the peers alive through the loop.
    std::vector<PeerPtr> all;
    all.reserve(peers_.size());
    for (const auto& [channel, peer] : peers_) {
        all.push_back(peer);
    }
    for (PeerPtr peer : all) {
        // A peer may have been closed earlier in this same pass, as a cursor channel is when its
        // main viewer ends.
        if (peer->isOpen()) {
            keepAlive(peer, time);
        }
    }
    // A pairing still without the viewer's nonce has put no question: it ends without a word.
    if (const PeerPtr lapsed = pairingGate_->withoutNonce(time)) {
        lapsed->channel->close();
    }
    // Closing it closes the prompt, as when the viewer goes.
    if (const PeerPtr overdue = pairingGate_->overdue(time)) {
        Log::line("Pairing with " + Log::peerText(overdue->name()) + " ended: no answer in time");
        overdue->channel->close();
    }
    // Checked once per tick, so the memory goes back at the first tick three seconds or more after
    // the end: for an end at 100.0, a tick at 102.6 waits and one at 103.6 acts. Another transfer
    // ending in between moves the time on, and the reset makes it happen once.
    if (updateEndedAt_ && time - *updateEndedAt_ >= updateLetGoSeconds) {
        updateEndedAt_.reset();
        env_.giveBackMemory();
    }
}

void VessaServer::keepAlive(PeerPtr peer, double time) {
    // Pings or not, a viewer that leaves what it is sent in the host's memory is let go.
    if (peer->isNotReading(time)) {
        dropNotReading(peer);
        return;
    }
    // Bytes of a message still coming count as much as a whole one: over a slow link a large message
    // takes longer than the silence limit, and the viewer's pings wait behind it.
    const double heard = std::max(peer->lastHeard, peer->channel->lastArrival().value_or(peer->lastHeard));
    const KeepAlivePolicy::Facts facts{peer->stage, peer->opened, heard, peer->hello.has_value(),
                                       viewerSendsHeartbeat_};
    // An expired connection is closed without a line in the log; a viewer that went silent gets
    // one.
    switch (KeepAlivePolicy::verdict(facts, time)) {
    case KeepAlivePolicy::Verdict::keep:
        return;
    case KeepAlivePolicy::Verdict::ping:
        peer->send(ping());
        return;
    case KeepAlivePolicy::Verdict::expire:
        peer->channel->close();
        return;
    case KeepAlivePolicy::Verdict::dropSilent:
        Log::line(Log::peerText(peer->name()) + " stopped responding");
        peer->channel->close();
        return;
    }
}

// MARK: Messages

void VessaServer::handle(MessageType type, const std::vector<std::uint8_t>& payload, PeerPtr peer) {
    // The stage alone picks the handler, so the same type can mean different things: a handshake
    // message is an offer on a new connection and a single flag byte on a secured one.
    switch (peer->stage) {
    case Stage::newConnection:
        handleNewConnection(type, payload, peer);
        return;
    case Stage::secured:
        handleSecured(type, payload, peer);
        return;
    case Stage::pairing:
        handlePairing(type, payload, peer);
        return;
    case Stage::streaming:
        handleStreaming(type, payload, peer);
        return;
    case Stage::realtimeWait:
        handleRealtimeWait(peer);
        return;
    // Messages in these stages have no effect beyond the lastHeard update made in onMessage.
    case Stage::legacy:
    case Stage::parked:
    case Stage::realtime:
        return;
    }
}

// The first message decides what the connection becomes: a secured viewer, a cursor channel for
// the running stream, or an old viewer that can only be offered an update. Any other type ends it
// as a violation.
void VessaServer::handleNewConnection(MessageType type, const std::vector<std::uint8_t>& payload,
                                      PeerPtr peer) {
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
}

void VessaServer::handleSecured(MessageType type, const std::vector<std::uint8_t>& payload, PeerPtr peer) {
    if (type == MessageType::handshake) {
        // Bit 0 says whether the viewer already knows this host: 3 gives true, 2 gives false. It
        // has to arrive before the hello, which helloArrived() refuses while this value is absent.
        ByteReader reader(payload);
        peer->viewerKnowsHost = (reader.u8() & 1U) != 0;
    } else if (type == MessageType::hello) {
        helloArrived(payload, peer);
    }
}

void VessaServer::handlePairing(MessageType type, const std::vector<std::uint8_t>& payload, PeerPtr peer) {
    if (type != MessageType::pairNonce) {
        return;
    }
    const PairingRequest request = pairingGate_->nonceArrived(payload, *peer);
    // The peer is recorded as the notice's owner, so closed() takes the text down if the viewer
    // leaves before an answer.
    notice("Enter the code shown on " + request.viewerName + " to pair with it", peer);
    if (onPairingRequest) {
        onPairingRequest(request);
    }
}

void VessaServer::handleStreaming(MessageType type, const std::vector<std::uint8_t>& payload, PeerPtr peer) {
    // Only the viewer the picture goes to paces it: one that was just replaced, still in its
    // hang-up, must not drive the new viewer's stream.
    if (peer != main_) {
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
        if (const auto line = StatisticsLine::viewer(stats)) {
            // Only the log line is throttled; onViewerStats below gets each report.
            if (const auto leftOut = statisticsLines_.allow(throttleKey(*peer), now())) {
                Log::line(LineThrottle::withLeftOut(*line, *leftOut));
            }
        }
        if (onViewerStats) {
            onViewerStats(stats);
        }
    } else if (type == MessageType::colourProfile) {
        std::vector<std::uint8_t> icc;
        // Caught here, so a bad profile costs the viewer its colours and not its connection. Left
        // to onMessage, the same exception would close the channel as a violation.
        try {
            icc = ColourProfileMessage::decode(payload);
        } catch (const std::exception&) {
            if (const auto leftOut = colourLines_.allow(throttleKey(*peer), now())) {
                Log::line(LineThrottle::withLeftOut("Colour: ignoring a bad profile", *leftOut));
            }
            return;
        }
        if (onColourProfile) {
            onColourProfile(icc);
        }
    }
}

// Any first message promotes a cursor channel, if its session still streams.
void VessaServer::handleRealtimeWait(PeerPtr peer) {
    const PeerPtr session = peer->session.lock();
    // An expired session locks to null, which would equal an empty main_; testing main_ first
    // keeps such a channel from being promoted with no stream running.
    if (main_ && session == main_) {
        peer->stage = Stage::realtime;
        limitViewerMessages(*peer->channel);
        // The new channel takes over cursor_ before the old one is closed, so the old one's
        // closed() can't clear the newcomer.
        const PeerPtr previous = cursor_;
        cursor_ = peer;
        if (previous && previous != peer) {
            previous->channel->close();
        }
    } else {
        peer->channel->close();
    }
}

// MARK: Streaming

void VessaServer::startStreaming(PeerPtr peer) {
    // Makes the peer the streaming viewer, unless the host is asleep, which hangs up, or paused,
    // which parks it. Reached from a hello between two sides that know each other, from an
    // accepted pairing and from resume(). A peer without a hello is left as it is.
    if (!peer->hello) {
        return;
    }
    // Set ahead of the sleep and pause checks, so a viewer that is parked at once has its limits
    // too.
    limitViewerMessages(*peer->channel);
    if (isAsleep) {
        hangUp(peer, Goodbye::Reason::sleeping);
        return;
    }
    if (paused_) {
        park(peer);
        return;
    }
    // main_ changes before the old viewer is hung up. Its remaining messages then fail the check
    // in handleStreaming(), and its end doesn't raise onDisconnect for a stream that has already
    // moved to the new viewer.
    const PeerPtr previous = main_;
    main_ = peer;
    peer->stage = Stage::streaming;
    // This channel was keyed from the previous session, so the new viewer has to open its own.
    if (const PeerPtr channelOfCursor = std::exchange(cursor_, nullptr)) {
        channelOfCursor->channel->close();
    }
    if (previous && previous != peer) {
        hangUp(previous, Goodbye::Reason::replaced);
    }
    // A fresh token makes realtimeHello() refuse cursor channels meant for an earlier stream. It
    // is drawn before onHello so that a controller reading token() from there gets the new one.
    streamToken_ = randomToken();
    viewerSendsHeartbeat_ = peer->hello->features.contains(ViewerFeatures::heartbeat);
    if (onHello) {
        onHello(*peer->hello);
    }
}

// Takes the streaming role away but leaves the viewer's connection open, so the caller can still
// send a goodbye. As main_ is empty afterwards, the later close doesn't report a second
// disconnect.
void VessaServer::detachMain() {
    main_ = nullptr;
    if (const PeerPtr channelOfCursor = std::exchange(cursor_, nullptr)) {
        channelOfCursor->channel->close();
    }
    if (onDisconnect) {
        onDisconnect();
    }
}

// The peer is taken by value: pause() passes main_ itself, and detachMain() empties that member
// while the peer is still needed.
void VessaServer::park(PeerPtr peer) {
    if (peer == main_) {
        detachMain();
    }
    // There is one parking place, and the latest viewer gets it.
    if (parked_ && parked_ != peer) {
        hangUp(parked_, Goodbye::Reason::replaced);
    }
    // Only a viewer that declares it understands goodbyes is kept waiting on its open connection;
    // another is closed and has to connect again.
    if (peer->declares(ViewerFeatures::goodbye)) {
        peer->stage = Stage::parked;
        parked_ = peer;
        peer->send(Goodbye{Goodbye::Reason::paused}.message());
    } else {
        parked_ = nullptr;
        peer->channel->close();
    }
}

// The qualified name selects the free function from HangUp.h; unqualified, the call would find
// this method.
void VessaServer::hangUp(PeerPtr peer, Goodbye::Reason reason, std::function<void()> then) {
    kestrova::hangUp(queue_, *peer, reason, goodbyeDeadline, std::move(then));
}

void VessaServer::sayGoodbye(Goodbye::Reason reason, std::function<void()> then) {
    std::vector<PeerPtr> leaving;
    if (main_) {
        leaving.push_back(main_);
        // No picture may follow the goodbye: the controller loses its target first.
        detachMain();
    }
    // parked_ is left set here and is cleared by closed() when that connection ends.
    if (parked_) {
        leaving.push_back(parked_);
    }
    if (leaving.empty()) {
        if (then) {
            queue_.async(std::move(then));
        }
        return;
    }
    // Each hang-up gets its own copy of allClosed, so the count has to be shared. With a main and
    // a parked viewer it goes 2, 1, 0, and only the second close queues `then`.
    auto remaining = std::make_shared<std::size_t>(leaving.size());
    // The queue is captured by reference and has to outlive the hang-ups.
    auto allClosed = [&q = queue_, remaining, then = std::move(then)] {
        if (--*remaining == 0 && then) {
            q.async(then);
        }
    };
    for (PeerPtr peer : leaving) {
        hangUp(peer, reason, allClosed);
    }
}

void VessaServer::pause() {
    if (paused_) {
        return;
    }
    // Set even with no viewer streaming: one that arrives during the pause is then parked by
    // startStreaming().
    paused_ = true;
    if (main_) {
        park(main_);
    }
}

void VessaServer::resume() {
    if (!paused_) {
        return;
    }
    // Cleared before startStreaming(), which would otherwise park the viewer again.
    paused_ = false;
    if (parked_ && parked_->isOpen()) {
        // The parking place is emptied first, so the peer never holds both roles. It streams again
        // from the hello it sent when it connected, under a new token.
        const PeerPtr peer = std::exchange(parked_, nullptr);
        startStreaming(peer);
    }
}

// MARK: Handshake, description and old viewers

void VessaServer::handshake(const Handshake::Offer& offer, PeerPtr peer) {
    Crypto& crypto = *env_.crypto;
    // A new key pair for each handshake, so session keys differ between connections even from the
    // same viewer.
    const X25519PrivateKey ephemeral = X25519PrivateKey::generate(crypto);
    const Handshake::SessionKeys keys =
        Handshake::hostKeys(X25519PrivateKey(store_->identity(), crypto), ephemeral, offer, crypto);
    peer->keys = keys;
    peer->viewerKey.assign(offer.staticKey.begin(), offer.staticKey.end());
    peer->viewerKeyBytes = offer.staticKey;
    peer->hostKnowsViewer = store_->contains(peer->viewerKey);
    const Handshake::Offer reply{store_->publicKey(), ephemeral.publicKey(),
                                 peer->hostKnowsViewer ? Handshake::knowsPeer : std::uint8_t{0}};
    // The reply goes out unencrypted because the viewer needs the public keys in it to derive the
    // session keys. Swapping this with encrypt() would send the viewer something it can't read
    // yet.
    peer->send(makeMessage(MessageType::handshake, reply.encoded(true)));
    peer->channel->encrypt(keys.hostToViewer, keys.viewerToHost);
    peer->stage = Stage::secured;
}

// Opens a cursor channel without a handshake of its own: its keys come from the main session's
// keys and the salt in this message. It therefore needs a streaming viewer and that stream's
// current token.
void VessaServer::realtimeHello(const std::vector<std::uint8_t>& payload, PeerPtr peer) {
    const CursorHello hello = CursorHello::decode(payload);
    // A salt already used on this session would bring back keys whose nonces have been used.
    if (!main_ || !main_->keys || hello.token != streamToken_ || main_->acceptedSalts.contains(hello.salt)) {
        throw ProtocolError("unknown session");
    }
    const Handshake::RealtimeKeys keys = Handshake::realtimeKeys(*main_->keys, hello.salt, *env_.crypto);
    main_->acceptedSalts.insert(hello.salt);
    peer->channel->encrypt(keys.hostToViewer, keys.viewerToHost);
    // Token and salt arrive in the clear, so this channel doesn't replace the current cursor
    // channel yet. That waits for a first message after encryption is on, in handleRealtimeWait().
    peer->stage = Stage::realtimeWait;
    peer->session = main_;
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
    // Has to come before offerUpdate(), which adds the update's size to this limit. Assigned
    // afterwards, it would wipe out that room, and the later subtraction would cut into the base.
    peer->backlogLimit = backlogLimit(*peer->hello);
    const bool updateSent = offerUpdate(peer, *peer->hello);
    // Both sides have to know each other. If the viewer has forgotten this host, for instance,
    // they pair again although the host still has its key.
    if (*peer->viewerKnowsHost && peer->hostKnowsViewer) {
        startStreaming(peer);
    } else if (updateSent) {
        pairingGate_->beginAfterUpdate(peer);
    } else {
        pairingGate_->begin(peer);
    }
}

void VessaServer::answerPairing(int id, bool accepted) {
    // An id that no longer matches a waiting pairing gives null, so a late answer touches neither
    // the notice nor a stream.
    const PeerPtr peer = pairingGate_->take(id);
    if (!peer) {
        return;
    }
    notice(std::nullopt, nullptr);
    if (accepted) {
        pairingGate_->accept(*peer);
        startStreaming(peer);
    } else {
        pairingGate_->decline(*peer);
    }
}

// Returns true only when an update was handed to the peer's send; its callers then delay the
// pairing question or word their notice accordingly.
bool VessaServer::offerUpdate(PeerPtr peer, const Hello& hello) {
    if (!updates_.isWantedBy(hello)) {
        return false;
    }
    const std::string viewerApp(Brand::viewerApp);
    if (const auto refused = updates_.refusedSize()) {
        // The "update " prefix keeps this line and the "legacy " one from holding each other back,
        // since both use the same throttle.
        if (const auto leftOut = legacyLines_.allow("update " + throttleKey(*peer), now())) {
            Log::line(LineThrottle::withLeftOut("Not sending the " + viewerApp + " update: at " +
                                                    std::to_string(*refused / 1024) +
                                                    " KB, viewers won't take it",
                                                *leftOut));
        }
        return false;
    }
    const PeerPtr sending = updateInFlight_.lock();
    std::optional<MessageBytes> offer = updates_.start(peer->source, sending && sending->isOpen(), now());
    if (!offer) {
        return false;
    }
    const std::uint32_t build = *updates_.build();
    Log::line("Sending " + Log::peerText(peer->name()) + " the " + viewerApp + " update: build " +
              std::to_string(build) + ", " + std::to_string(updates_.archiveSize() / 1024) + " KB");
    // Recorded before sending, so the completion callback finds it in place whenever it runs.
    updateInFlight_ = peer;
    // Room for the update while it waits for the network, and only until then.
    const std::size_t allowance = offer->size();
    // The callback takes off exactly this amount: a limit of 4 MiB with a 10 MiB update rises to
    // 14 MiB and returns to 4.
    peer->backlogLimit += allowance;
    peer->updateOnItsWay = true;
    peer->send(
        std::move(*offer),
        [weakSelf = weak_from_this(), weakPeer = std::weak_ptr<Peer>(peer), source = peer->source, build,
         allowance] {
            auto self = weakSelf.lock();
            const PeerPtr held = weakPeer.lock();
            if (!self) {
                return;
            }
            if (held) {
                held->backlogLimit -= allowance;
                self->pairingGate_->updateGone(held);
            }
            // False if closed() has already ended this transfer or another peer's has begun; then
            // there is nothing to end here.
            if (held && self->updateInFlight_.lock() == held) {
                self->updateInFlight_.reset();
                self->updateEnded();
            }
            // Runs even when the peer is gone, which is why source and build are captured as
            // values: the record of who received this build doesn't depend on the connection.
            self->updates_.delivered(source, build, self->now());
        },
        updateTransferSeconds);
    return true;
}

// An update costs its copies (up to 32 MiB each) while it is sent, and the heap keeps their size after
// they are freed: once the connection has let go of them, whether the viewer took it all or not, the
// memory goes back to the system.
void VessaServer::updateEnded() {
    updateEndedAt_ = now();
}

void VessaServer::legacyHello(const Hello& hello, PeerPtr peer) {
    // A viewer able to encrypt must start with the handshake; accepting its plain hello would let
    // the connection fall back to an unprotected one.
    if (hello.features.contains(ViewerFeatures::secure)) {
        throw ProtocolError("unencrypted hello from a secure viewer");
    }
    peer->stage = Stage::legacy;
    peer->hello = hello;
    // No room for pictures, as a legacy peer isn't streamed to; offerUpdate() adds room for the
    // update if one is sent.
    peer->backlogLimit = backlogBaseBytes;
    const std::string name = peer->name();
    const std::string viewerApp(Brand::viewerApp);
    if (const auto leftOut = legacyLines_.allow("legacy " + throttleKey(*peer), now())) {
        Log::line(LineThrottle::withLeftOut(Log::peerText(name) + " runs " + viewerApp + " build " +
                                                std::to_string(hello.viewerBuild) + ", which can't pair",
                                            *leftOut));
    }
    if (offerUpdate(peer, hello)) {
        notice("Updating " + viewerApp + " on " + name + "\u2026", peer);
    } else {
        notice(name + " needs the latest " + viewerApp + " to pair with this Mac", peer);
    }
}

// MARK: What the controller uses

std::optional<std::string> VessaServer::link() const {
    if (!main_) {
        return std::nullopt;
    }
    const auto interface = main_->connection->interfaceName();
    if (!interface) {
        return std::nullopt;
    }
    return linkName(*interface, env_.interfaces);
}

std::optional<std::vector<std::uint8_t>> VessaServer::viewerKey() const {
    if (main_) {
        return main_->viewerKey;
    }
    if (parked_) {
        return parked_->viewerKey;
    }
    return std::nullopt;
}

// True means there was a viewer to send to, not that the messages were accepted: a peer found to
// be behind is dropped afterwards.
bool VessaServer::sendToStream(MessageBytes messages, std::function<void()> taken) {
    if (!main_) {
        return false;
    }
    sendOrDrop(main_, std::move(messages), std::move(taken));
    return true;
}

bool VessaServer::sendRealtime(std::vector<std::uint8_t> messages) {
    // Until a cursor channel has been promoted, these messages travel on the main connection.
    const PeerPtr target = cursor_ ? cursor_ : main_;
    if (!target) {
        return false;
    }
    sendOrDrop(target, std::move(messages));
    return true;
}

std::size_t VessaServer::queuedBytes() const {
    std::size_t total = 0;
    for (const auto& [channel, peer] : peers_) {
        total += peer->backlog->bytes();
    }
    return total;
}

// The controller sends from inside its own work: the connection ends just after, not under its feet.
void VessaServer::sendOrDrop(const PeerPtr& peer, MessageBytes messages, std::function<void()> taken) {
    // A refused send leads to a drop only if the peer is marked as behind; otherwise nothing more
    // is done here.
    if (peer->send(std::move(messages), std::move(taken)) || !peer->behind) {
        return;
    }
    queue_.async([weakSelf = weak_from_this(), weakPeer = std::weak_ptr<Peer>(peer)] {
        auto self = weakSelf.lock();
        auto held = weakPeer.lock();
        if (self && held && held->isOpen()) {
            self->dropNotReading(held);
        }
    });
}

void VessaServer::dropNotReading(const PeerPtr& peer) {
    if (violationLog_.allow(now())) {
        std::string line =
            "Dropping a viewer connection: " + Log::peerText(peer->name()) + " stopped reading";
        if (peer->address) {
            line += " (from " + *peer->address + ")";
        }
        Log::line(line);
    }
    // Closed without an error, so closed() doesn't log a violation on top of the line above.
    peer->channel->close();
}

std::size_t VessaServer::backlogLimit(const Hello& hello) {
    // Rounds up to whole tiles. The side comes from the viewer's hello, so it is clamped first;
    // otherwise a huge claimed screen would buy an equally huge backlog.
    const auto tiles = [](std::uint32_t side) {
        const std::uint32_t clamped = std::min<std::uint32_t>(side, Vessa::maxScreenSide);
        return (std::size_t{clamped} + Vessa::tileSize - 1) / Vessa::tileSize;
    };
    // A BC7 tile is 4096 bytes, and its index and share of the chunk table a few more.
    const std::size_t picture = tiles(hello.pixelWidth) * tiles(hello.pixelHeight) * (Vessa::tileBytes + 8);
    // If tiles were 64 pixels wide and 4096 bytes, a 1920 by 1080 viewer would have 30 x 17 = 510
    // tiles, 2,093,040 bytes a picture, and with four pictures plus the base a limit of 12,566,464
    // bytes.
    return backlogBaseBytes + picturesQueued * picture;
}

void VessaServer::closeStream() {
    if (main_) {
        // Holds the peer through close(), during which closed() may empty main_.
        const PeerPtr peer = main_;
        peer->channel->close();
    }
}

void VessaServer::closeViewer(std::span<const std::uint8_t> key) {
    // Gathered first for the same reason as in heartbeat(): closing may change peers_. Cursor
    // channels store no viewer key and don't match; they are closed along with their main viewer
    // in closed().
    std::vector<PeerPtr> matching;
    for (const auto& [channel, peer] : peers_) {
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
    // The latest notice takes over ownership, so an earlier peer that closes leaves the newer text
    // alone. Clearing passes no owner.
    noticeOwner_ = owner;
    if (onNotice) {
        onNotice(text);
    }
}

// A trusted viewer sends small messages and its colour profile, nothing larger: the limits say so.
// They stay as they are when the viewer is parked and streams again.
void VessaServer::limitViewerMessages(MessageChannel& channel) {
    channel.maxLength = Vessa::maxUntrustedMessageSize;
    channel.maxLengthByType[MessageType::colourProfile] =
        static_cast<std::int64_t>(ColourProfileMessage::maxSize);
}

// Lines about a trusted viewer are held back per viewer, so that reconnecting does not start them again;
// others per source address.
std::string VessaServer::throttleKey(const Peer& peer) const {
    // The differing prefixes keep viewers, connections and sources from ever sharing a key.
    if (peer.isTrusted() && !peer.viewerKey.empty()) {
        return "viewer " + Hex::lower(peer.viewerKey);
    }
    if (peer.isTrusted()) {
        return "connection " + std::to_string(peer.order);
    }
    return "source " + peer.source.value_or("unknown");
}

// The host's networks change seldom, and connections may come in quick succession.
std::string VessaServer::sourceOf(const std::string& host) {
    // Networks read at 10.0 serve connections up to just before 12.0; the next one after that
    // reads them again.
    if (!ownNetworksRead_ || now() - *ownNetworksRead_ >= ownNetworksSeconds) {
        ownNetworks_ = env_.ownNetworks();
        ownNetworksRead_ = now();
    }
    return sourceGroup(host, ownNetworks_);
}

std::uint32_t VessaServer::randomToken() {
    std::uint32_t value = 0;
    // Zero is what streamToken_ holds before any viewer has streamed, so a drawn zero is thrown
    // away and drawn again.
    while (value == 0) {
        std::array<std::uint8_t, 4> bytes{};
        env_.crypto->randomBytes(bytes);
        value = readU32(bytes.data(), 0);
    }
    return value;
}

} // namespace kestrova
