#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/Handshake.h"
#include "core/messages/Goodbye.h"
#include "core/messages/Hello.h"
#include "core/messages/ViewerStats.h"
#include "core/pairing/PairingStore.h"
#include "host/session/ConnectionStage.h"
#include "host/session/KeepAlivePolicy.h"
#include "host/session/LineThrottle.h"
#include "host/session/LogThrottle.h"
#include "host/session/PairingGate.h"
#include "host/session/ServerListener.h"
#include "host/session/ServerPeer.h"
#include "host/session/StreamTarget.h"
#include "host/session/UpdateOffers.h"
#include "host/session/ViewerUpdate.h"
#include "os/computername/ComputerName.h"
#include "os/dispatch/Clock.h"
#include "os/dispatch/Queue.h"
#include "os/net/InterfaceFacts.h"
#include "os/net/Listener.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// The host's side of every viewer connection: listens (and advertises the service), runs one small
// state machine per connection (handshake, pairing, keep-alive, update offer, goodbye), chooses the
// viewer the picture goes to and parks it while streaming is paused. Listening, pairing and the
// keep-alive limits are parts of their own (ServerListener, PairingGate, KeepAlivePolicy). It knows nothing
// of the picture: it reports through its callbacks, and the controller sends through StreamTarget.
//
// Everything runs on the controller's core queue: operations, timers, callbacks. Made with make(); held
// by a shared_ptr, which queued work and channel callbacks hold weakly.
class VessaServer final : public StreamTarget, public std::enable_shared_from_this<VessaServer> {
public:
    // The question put to the user when a viewer pairs.
    using PairingRequest = PairingGate::Request;

    // Where the server meets the platform; tests put stand-ins in.
    struct Environment {
        Listener::Maker makeListener;
        std::shared_ptr<ComputerName> computerName;
        // Monotonic seconds for every time kept here.
        Clock* clock = nullptr;
        // Randomness (tokens, nonces, ephemeral keys) and the primitives of the handshake.
        Crypto* crypto = nullptr;
        // Kinds of network interfaces, for `link`.
        InterfaceFacts interfaces;
        // The networks of the host's own IPv6 addresses ("fd00:1::10/64"), whose members count one by one
        // in the limits per source (see sourceGroup); the interfaces' unless a test stands in.
        std::function<std::vector<std::string>()> ownNetworks;
        // Hands the allocator's free pages back to the system; the platform's unless a test stands in.
        std::function<void()> giveBackMemory;
    };

    // The most connections held at once. A further one takes the place of the oldest connection that
    // is not yet trusted, other than a pairing whose question is up; when there is none, it is cancelled
    // unanswered.
    static constexpr std::size_t maxConnections = 16;
    // The most connections one source address (see sourceGroup) holds before it is trusted; a further
    // one from there is cancelled unanswered.
    static constexpr std::size_t maxUntrustedPerSource = 4;
    // Seconds before one source address is sent the same build again after it received it in full, and
    // over which the transfers started for it are counted.
    static constexpr double updateRepeatSeconds = UpdateOffers::repeatSeconds;
    // Seconds from the start of one update transfer to the next, whatever their sources: a viewer that
    // asks sooner gets none this time, as while a transfer runs.
    static constexpr double updateSpacingSeconds = UpdateOffers::startSpacingSeconds;
    // Seconds the network gets to take a whole update; a viewer that has not read it by then is dropped,
    // which frees the one transfer that runs at a time.
    static constexpr double updateTransferSeconds = 30.0;
    // Seconds after a transfer ends by which its connection has let go of the update's bytes: a closing
    // connection may hold what it was sending until its close grace (2 s) is over. Then the memory is
    // given back.
    static constexpr double updateLetGoSeconds = 3.0;
    // What may wait for the network on one connection: this much for pings, pairing, the pointer, sound
    // and a refine, and as many pictures of the viewer's size besides; and a whole update while one is
    // on its way. A viewer that lets more pile up is not reading, and is dropped.
    static constexpr std::size_t backlogBaseBytes = std::size_t{4} << 20;
    static constexpr std::size_t picturesQueued = 4;
    // Seconds between two lines of a viewer's statistics, and between two about old viewers at one source.
    static constexpr double statisticsLineSeconds = 1.9;
    static constexpr double legacyLineSeconds = 10.0;
    // Seconds between two lines about a viewer's bad colour profiles.
    static constexpr double colourLineSeconds = 10.0;
    // Seconds for which the host's own networks, once read, serve the connections accepted.
    static constexpr double ownNetworksSeconds = 2.0;
    // Protocol violations logged per second at the most.
    static constexpr int violationLinesPerSecond = 5;
    static constexpr double openingTimeout = KeepAlivePolicy::openingTimeout;
    static constexpr double legacyTimeout = KeepAlivePolicy::legacyTimeout;
    static constexpr double listenRetryDelay = ServerListener::retryDelay;
    static constexpr double pairingDelayAfterUpdate = PairingGate::delayAfterUpdate;
    static constexpr double goodbyeDeadline = 0.5;
    static constexpr double declineBarSeconds = PairingGate::declineBarSeconds;

    static std::shared_ptr<VessaServer> make(Queue& queue, std::shared_ptr<PairingStore> store,
                                             std::uint16_t port, bool advertise, Environment environment);
    ~VessaServer() override;

    VessaServer(const VessaServer&) = delete;
    VessaServer& operator=(const VessaServer&) = delete;

    // The viewer build to offer, set by the controller right after making the server; its message is
    // made here, once.
    void setViewerUpdate(std::optional<ViewerUpdate> update) { updates_.carry(std::move(update)); }

    // A viewer has become the streaming peer.
    std::function<void(const Hello& hello)> onHello;
    // The streaming peer acknowledged a frame or refine.
    std::function<void(std::uint32_t id)> onAck;
    // The streaming peer is gone: closed, or parked.
    std::function<void()> onDisconnect;
    // A listener failure, for the status line.
    std::function<void(const std::string& text)> onError;
    std::function<void(const PairingRequest& request)> onPairingRequest;
    // The pairing connection closed before the user answered.
    std::function<void(int id)> onPairingCancelled;
    // A notice for the status line; absent clears it.
    std::function<void(const std::optional<std::string>& text)> onNotice;
    std::function<void(const ViewerStats& stats)> onViewerStats;
    std::function<void(const std::vector<std::uint8_t>& icc)> onColourProfile;

    // The Mac is going to sleep: a viewer that would start streaming is told goodbye instead. Set and
    // cleared by the controller.
    bool isAsleep = false;

    // Listens (on the queue, at once) and starts the 1-second keep-alive.
    void start();
    void pause();
    void resume();
    // Tells the streaming and the parked viewer goodbye and closes them; `then` runs on the queue once
    // both are closed (promptly, but not inside this call, when there are none).
    void sayGoodbye(Goodbye::Reason reason, std::function<void()> then = {});
    // The user's answer to the pairing request with this id; late answers are ignored.
    void answerPairing(int id, bool accepted);

    bool isPaused() const { return paused_; }
    // Open connections, whatever their stage.
    std::size_t connectionCount() const { return peers_.size(); }
    // Source addresses whose update transfers are counted now.
    std::size_t updateSourcesCounted() const { return updates_.sourcesCounted(); }
    // Bytes handed to connections that the network has not taken yet, over every connection.
    std::size_t queuedBytes() const;
    std::uint16_t port() const { return listener_->port(); }
    bool advertises() const { return listener_->advertises(); }

    // StreamTarget
    std::uint32_t token() const override { return streamToken_; }
    bool hasStreamingPeer() const override { return main_ != nullptr; }
    std::optional<std::string> link() const override;
    std::optional<std::vector<std::uint8_t>> viewerKey() const override;
    bool sendToStream(MessageBytes messages, std::function<void()> taken = {}) override;
    bool sendRealtime(std::vector<std::uint8_t> messages) override;
    void closeStream() override;
    void closeViewer(std::span<const std::uint8_t> viewerKey) override;

private:
    using Stage = ConnectionStage;
    using Peer = ServerPeer;
    using PeerPtr = std::shared_ptr<Peer>;

    VessaServer(Queue& queue, std::shared_ptr<PairingStore> store, std::uint16_t port, bool advertise,
                Environment environment);

    // Connections.
    void accept(std::shared_ptr<Connection> connection);
    void closed(PeerPtr peer, const MessageChannel::Error& error);
    std::size_t untrustedFrom(const std::string& source) const;
    PeerPtr oldestUntrusted() const;
    void logViolation(const Peer& peer, const MessageChannel::Error& error);
    void heartbeat();
    void keepAlive(PeerPtr peer, double time);
    void sendOrDrop(const PeerPtr& peer, MessageBytes messages, std::function<void()> taken = {});
    void dropNotReading(const PeerPtr& peer);
    static std::size_t backlogLimit(const Hello& hello);
    std::string throttleKey(const Peer& peer) const;
    std::string sourceOf(const std::string& host);

    // Messages, one handler per stage that takes any.
    void handle(MessageType type, const std::vector<std::uint8_t>& payload, PeerPtr peer);
    void handleNewConnection(MessageType type, const std::vector<std::uint8_t>& payload, PeerPtr peer);
    void handleSecured(MessageType type, const std::vector<std::uint8_t>& payload, PeerPtr peer);
    void handlePairing(MessageType type, const std::vector<std::uint8_t>& payload, PeerPtr peer);
    void handleStreaming(MessageType type, const std::vector<std::uint8_t>& payload, PeerPtr peer);
    void handleRealtimeWait(PeerPtr peer);

    // Streaming.
    void startStreaming(PeerPtr peer);
    void park(PeerPtr peer);
    void detachMain();
    void hangUp(PeerPtr peer, Goodbye::Reason reason, std::function<void()> then = {});

    // Handshake, description and old viewers.
    void handshake(const Handshake::Offer& offer, PeerPtr peer);
    void realtimeHello(const std::vector<std::uint8_t>& payload, PeerPtr peer);
    void helloArrived(const std::vector<std::uint8_t>& payload, PeerPtr peer);
    bool offerUpdate(PeerPtr peer, const Hello& hello);
    void updateEnded();
    void legacyHello(const Hello& hello, PeerPtr peer);

    void notice(const std::optional<std::string>& text, const PeerPtr& owner);
    std::uint32_t randomToken();
    static void limitViewerMessages(MessageChannel& channel);
    double now() const { return env_.clock->now(); }

    Queue& queue_;
    Environment env_;
    std::uint32_t streamToken_ = 0;
    std::shared_ptr<PairingStore> store_;
    std::shared_ptr<PairingGate> pairingGate_;
    std::shared_ptr<ServerListener> listener_;
    Cancellable heartbeatTimer_;
    std::map<const MessageChannel*, PeerPtr> peers_;
    PeerPtr main_;
    PeerPtr cursor_;
    PeerPtr parked_;
    bool viewerSendsHeartbeat_ = false;
    bool paused_ = false;
    std::uint64_t accepted_ = 0;
    LogThrottle violationLog_{violationLinesPerSecond};
    UpdateOffers updates_;
    // The connection an update is on its way to; one at a time, as each is up to 32 MiB.
    std::weak_ptr<Peer> updateInFlight_;
    // When the last update transfer ended, taken whole or cut, while its memory is still to be given back.
    std::optional<double> updateEndedAt_;
    // Lines a peer can cause as often as it likes.
    LineThrottle statisticsLines_{statisticsLineSeconds};
    LineThrottle legacyLines_{legacyLineSeconds};
    LineThrottle colourLines_{colourLineSeconds};
    // The peer whose text the notice shows, so that only its closing clears it.
    std::weak_ptr<Peer> noticeOwner_;
    std::vector<std::string> ownNetworks_;
    std::optional<double> ownNetworksRead_;
};

} // namespace kestrova
