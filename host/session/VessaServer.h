#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/PairingCode.h"
#include "core/messages/Goodbye.h"
#include "core/messages/Hello.h"
#include "core/messages/PairingResult.h"
#include "core/messages/ViewerStats.h"
#include "core/pairing/PairingStore.h"
#include "host/session/StreamTarget.h"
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
#include <set>
#include <string>
#include <vector>

namespace kestrova {

// The host's side of every viewer connection: listens (and advertises the service), runs one small
// state machine per connection (handshake, pairing, keep-alive, update offer, goodbye), chooses the
// viewer the picture goes to and parks it while streaming is paused. It knows nothing of the picture:
// it reports through its callbacks, and the controller sends through StreamTarget.
//
// Everything runs on the controller's core queue: operations, timers, callbacks. Made with make(); held
// by a shared_ptr, which queued work and channel callbacks hold weakly.
class VessaServer final : public StreamTarget, public std::enable_shared_from_this<VessaServer> {
public:
    // The question put to the user when a viewer pairs.
    struct PairingRequest {
        int id = 0;
        std::string viewerName;
        std::string code; // six digits, as the viewer shows it

        bool operator==(const PairingRequest&) const = default;
    };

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
    };

    // The most connections held at once; a further one is cancelled unanswered.
    static constexpr std::size_t maxConnections = 16;
    static constexpr double openingTimeout = 10.0;
    static constexpr double legacyTimeout = 60.0;
    static constexpr double listenRetryDelay = 2.0;
    static constexpr double pairingDelayAfterUpdate = 10.0;
    static constexpr double goodbyeDeadline = 0.5;
    static constexpr double declineBarSeconds = 120.0;

    static std::shared_ptr<VessaServer> make(Queue& queue, std::shared_ptr<PairingStore> store,
                                             std::uint16_t port, bool advertise, Environment environment);
    ~VessaServer() override;

    VessaServer(const VessaServer&) = delete;
    VessaServer& operator=(const VessaServer&) = delete;

    // Set by the controller right after making the server.
    std::optional<ViewerUpdate> viewerUpdate;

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

    bool isPaused() const { return paused; }
    // Open connections, whatever their stage.
    std::size_t connectionCount() const { return peers.size(); }
    std::uint16_t port() const { return listenPort; }
    bool advertises() const { return advertise; }

    // StreamTarget
    std::uint32_t token() const override { return streamToken; }
    bool hasStreamingPeer() const override { return main != nullptr; }
    std::optional<std::string> link() const override;
    std::optional<std::vector<std::uint8_t>> viewerKey() const override;
    bool sendToStream(std::vector<std::uint8_t> messages) override;
    bool sendRealtime(std::vector<std::uint8_t> messages) override;
    void closeStream() override;
    void closeViewer(std::span<const std::uint8_t> viewerKey) override;

private:
    enum class Stage { newConnection, legacy, secured, pairing, streaming, parked, realtimeWait, realtime };

    struct Peer {
        std::shared_ptr<MessageChannel> channel;
        std::shared_ptr<Connection> connection; // the channel's, for the link it runs over
        double opened = 0;
        Stage stage = Stage::newConnection;
        double lastHeard = 0;
        std::optional<Handshake::SessionKeys> keys;
        std::vector<std::uint8_t> viewerKey;
        Handshake::PublicKey viewerKeyBytes{}; // the same, as a fixed-size key
        bool hostKnowsViewer = false;
        std::optional<bool> viewerKnowsHost;
        std::optional<Hello> hello;
        int pairingID = 0;
        std::optional<PairingCode::Nonce> hostNonce;
        bool revealed = false;
        // For a cursor channel: the streaming peer whose session it belongs to.
        std::weak_ptr<Peer> session;
        // For a streaming peer: the salts of every cursor channel opened on its session keys. The keys
        // live as long as the connection, so a salt seen again would bring back keys and nonces in use.
        std::set<Handshake::RealtimeSalt> acceptedSalts;

        bool isOpen() const { return !channel->isClosed(); }
        bool declares(ViewerFeatures feature) const { return hello && hello->features.contains(feature); }
    };
    using PeerPtr = std::shared_ptr<Peer>;

    VessaServer(Queue& queue, std::shared_ptr<PairingStore> store, std::uint16_t port, bool advertise,
                Environment environment);

    // Listening and connections.
    void listen();
    void accept(std::shared_ptr<Connection> connection);
    void handle(MessageType type, const std::vector<std::uint8_t>& payload, PeerPtr peer);
    void helloArrived(const std::vector<std::uint8_t>& payload, PeerPtr peer);
    void promote(PeerPtr peer);
    void closed(PeerPtr peer);
    void heartbeat();
    void keepAlive(PeerPtr peer, double now);

    // Streaming.
    void startStreaming(PeerPtr peer);
    void park(PeerPtr peer);
    void detachMain();
    void hangUp(PeerPtr peer, Goodbye::Reason reason, std::function<void()> then = {});

    // Handshake and pairing.
    void handshake(const Handshake::Offer& offer, PeerPtr peer);
    void realtimeHello(const std::vector<std::uint8_t>& payload, PeerPtr peer);
    void beginPairing(PeerPtr peer);
    void pairNonce(const std::vector<std::uint8_t>& payload, PeerPtr peer);
    void refuse(PeerPtr peer, PairingResult::Outcome outcome, const std::string& message);

    // Update offer and old viewers.
    bool offerUpdate(PeerPtr peer, const Hello& hello);
    void legacyHello(const Hello& hello, PeerPtr peer);

    void notice(const std::optional<std::string>& text, const PeerPtr& owner);
    static std::string nameOf(const Peer& peer);
    std::string computerName() const;
    std::uint32_t randomToken();
    double now() const { return env.clock->now(); }

    Queue& queue;
    Environment env;
    std::uint32_t streamToken = 0;
    std::shared_ptr<PairingStore> store;
    std::unique_ptr<Listener> listener;
    Cancellable heartbeatTimer;
    std::map<const MessageChannel*, PeerPtr> peers;
    PeerPtr main;
    PeerPtr cursor;
    PeerPtr pairing;
    PeerPtr parked;
    int nextPairingID = 1;
    // Viewer identity key → when the user declined it.
    std::map<Handshake::PublicKey, double> declined;
    bool viewerSendsHeartbeat = false;
    bool paused = false;
    std::uint16_t listenPort;
    bool advertise;
    // The peer whose text the notice shows, so that only its closing clears it.
    std::weak_ptr<Peer> noticeOwner;
};

} // namespace kestrova
