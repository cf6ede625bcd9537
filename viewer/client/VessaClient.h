#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/PairingCode.h"
#include "core/messages/Goodbye.h"
#include "core/messages/Hello.h"
#include "core/messages/StreamConfig.h"
#include "core/messages/Vessa.h"
#include "core/pairing/PairingStore.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/dispatch/Cancellable.h"
#include "os/dispatch/Clock.h"
#include "os/dispatch/ParallelFor.h"
#include "os/dispatch/Queue.h"
#include "os/dnssd/ServiceBrowser.h"
#include "os/net/Connection.h"
#include "os/net/InterfaceKinds.h"
#include "os/net/NetworkInterface.h"
#include "os/net/NetworkTarget.h"
#include "os/process/FreeMemory.h"
#include "viewer/client/ClientState.h"
#include "viewer/client/VessaClientDelegate.h"
#include "viewer/decoding/BufferPool.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

// What of the viewer's start options the session client uses.
struct ClientOptions {
    // A host name or address to connect to directly, without browsing.
    std::optional<std::string> host;
    std::uint16_t port = Vessa::defaultPort;
};

// The viewer's side of a session. It finds the host by DNS-SD (or goes straight to a named host), picks
// the fastest link, connects with a time limit, runs the handshake and pairing, hands every streaming
// message to its delegate (frames decoded; while the renderer falls behind it reads nothing more, so that
// the network holds the host back), acknowledges what was drawn, reports statistics, and when a
// connection ends retries after a delay that depends on why; while streaming over a slow link it moves
// to a faster one as soon as one turns up.
//
// Everything runs on its queue ("vessa.viewer.net" in the program): operations, callbacks of channels
// and browsers, timers. acknowledge() and setColourProfile() may be called from any thread. Made with
// make(); queued work and callbacks hold it weakly.
class VessaClient final : public std::enable_shared_from_this<VessaClient> {
public:
    static constexpr std::string_view queueName = "vessa.viewer.net";
    static constexpr double connectTimeoutSeconds = 6.0;
    static constexpr double handshakeTimeoutSeconds = 5.0;
    static constexpr double statisticsInterval = 2.0;
    static constexpr double shortRetry = 1.5;
    static constexpr double tooOldRetry = 10.0;
    static constexpr double busyRetry = 5.0;
    static constexpr double declinedRetry = 60.0;
    static constexpr int noRank = std::numeric_limits<int>::max();
    // While more decoded frames than this wait for the renderer, or more bytes than this many pictures of
    // exact tiles, nothing more is read from the host: its bytes wait in the network, which holds it
    // back. A host that waits for acknowledgements, as it must, never has this many out.
    static constexpr std::size_t maxUndrawnFrames = 3;
    static constexpr std::size_t maxUndrawnPictures = 2;

    using ConnectionMaker = std::function<std::shared_ptr<Connection>(const NetworkTarget& target,
                                                                      const TcpParameters& parameters)>;

    // Where the client meets the platform; tests put stand-ins in.
    struct Environment {
        // Monotonic seconds for every timeout, delay and rate.
        Clock* clock = nullptr;
        Crypto* crypto = nullptr;
        // Decodes the chunks of a frame in parallel.
        ParallelFor* parallel = nullptr;
        ConnectionMaker makeConnection;
        ServiceBrowser::Maker makeBrowser;
        // Names the link of a connection that was not made over a chosen interface.
        const InterfaceKinds* interfaces = nullptr;
        // Hands the allocator's free pages back to the system.
        std::function<void()> giveBackMemory = FreeMemory::giveBack;
    };

    static std::shared_ptr<VessaClient> make(Queue& queue, ClientOptions options, Hello hello,
                                             std::shared_ptr<PairingStore> store, Environment environment);
    ~VessaClient();

    VessaClient(const VessaClient&) = delete;
    VessaClient& operator=(const VessaClient&) = delete;

    // Held weakly. Set before start().
    void setDelegate(std::weak_ptr<VessaClientDelegate> delegate) { delegate_ = std::move(delegate); }

    // Discovers on the queue and starts the 1-second heartbeat. Any thread.
    void start();

    // Ends the session for good as the program quits: timers and browsers stop, both channels close
    // gracefully (what was sent still goes out, the write side is shut, the host's last bytes are read and
    // dropped) and nothing more reaches the delegate. No goodbye: only the host says goodbye. On the queue.
    void stop();

    // Tile buffers come back here after drawing: exact ones to exactPool(), the others to pool().
    BufferPool& pool() { return *pool_; }
    BufferPool& exactPool() { return *exactPool_; }

    // The renderer took these frames in one draw; acknowledged in one send, and no longer waiting for it.
    // Any thread.
    void acknowledge(std::vector<std::uint32_t> ids);
    // The screen's ICC profile, offered to the host once per connection while streaming. Any thread.
    void setColourProfile(std::optional<std::vector<std::uint8_t>> profile);

    // The lifecycle; on the queue.
    void discover();
    void choose(const std::vector<BrowseResult>& results);
    void connect(const NetworkTarget& target, const std::optional<NetworkInterface>& interface,
                 const std::string& name, int rank);
    void heartbeat();
    void lost(const std::string& message, double retryAfter, std::optional<ClientState> state);
    void scheduleRetry(const std::string& message, double after);
    void disconnect(const std::string& reason);
    void watchForFasterLink();
    void considerFasterLink(const std::vector<BrowseResult>& results);
    // The name of the current link ("Ethernet", "This Mac"), if one is known.
    std::optional<std::string> link() const;

    // The session on a ready connection; on the queue.
    void beginHandshake(const std::shared_ptr<MessageChannel>& channel, const std::string& name);
    // Throws ProtocolError on bad data.
    void handleMain(MessageType type, const std::vector<std::uint8_t>& payload,
                    const std::shared_ptr<MessageChannel>& channel);
    void secure(const Handshake::Offer& offer, const std::shared_ptr<MessageChannel>& channel);
    // Streaming messages of either channel; ends the connection itself on bad data.
    void handle(MessageType type, const std::vector<std::uint8_t>& payload);
    void openCursorChannel(std::uint32_t token);
    void sendColourProfile();
    void reportStatistics();

    const std::string& hostName() const { return hostName_; }

private:
    // A move to a faster link, until the new connection shows the host's key.
    struct PendingSwitch {
        NetworkTarget previousTarget;
        std::optional<NetworkInterface> previousInterface;
        int previousRank = noRank;
        std::vector<std::uint8_t> expectedKey;
        std::string interfaceName;
    };

    VessaClient(Queue& queue, ClientOptions options, Hello hello, std::shared_ptr<PairingStore> store,
                Environment environment);

    double now() const { return env_.clock->now(); }
    std::shared_ptr<VessaClientDelegate> delegate() const { return delegate_.lock(); }
    void report(const ClientState& state);
    void progress(const std::string& text);
    void dropLater(std::shared_ptr<ServiceBrowser> browser);
    void stopFasterLinkBrowser();
    void restartStatistics();
    bool isMain(const std::shared_ptr<MessageChannel>& channel) const { return channel && channel == main_; }
    bool abandonSwitch(const Handshake::Offer& offer);

    void handleStreaming(MessageType type, const std::vector<std::uint8_t>& payload);
    void streamConfigured(const StreamConfig& config);
    // Drops every idle tile buffer: before memory is handed back to the system, since what a pool keeps
    // cannot go back. With a stream, frame buffers of another size are dropped when they come back late;
    // without one, every buffer is, until the next stream.
    void emptyPools();
    void decoded(const std::vector<std::uint8_t>& payload, bool exact);
    void goodbyeArrived(Goodbye::Reason reason);
    // Back-pressure: frames handed to the delegate until the renderer took them.
    void drawn(const std::vector<std::uint32_t>& ids);
    bool tooMuchUndrawn() const;
    void holdReading();
    void releaseReading();
    // The renderer dropped what was waiting (a stream ended, a connection went): nothing waits any more.
    void forgetUndrawn();
    void pairBegin(const std::vector<std::uint8_t>& payload);
    void pairReveal(const std::vector<std::uint8_t>& payload);
    void pairResult(const std::vector<std::uint8_t>& payload);

    std::weak_ptr<VessaClientDelegate> delegate_;
    Queue& queue_;
    const ClientOptions options_;
    const Hello hello_;
    const std::shared_ptr<PairingStore> store_;
    Environment env_;
    std::shared_ptr<BufferPool> pool_ = std::make_shared<BufferPool>();
    std::shared_ptr<BufferPool> exactPool_ = std::make_shared<BufferPool>();
    std::shared_ptr<ServiceBrowser> browser_;
    std::shared_ptr<MessageChannel> main_;
    std::shared_ptr<Connection> mainConnection_;
    NetworkTarget mainTarget_;
    std::shared_ptr<MessageChannel> cursor_;
    std::optional<StreamConfig> config_;
    std::optional<NetworkInterface> interface_;
    std::string hostName_;
    // The name the host was discovered under; a pairing begin may show another name, but the faster link
    // is found under this one.
    std::string serviceName_;
    Cancellable retry_;
    Cancellable connectTimeout_;
    Cancellable heartbeatTimer_;
    double lastHeardFromHost_ = 0;
    bool hostSendsHeartbeat_ = false;
    int linkRank_ = noRank;
    std::shared_ptr<ServiceBrowser> fasterLinkBrowser_;
    std::optional<PendingSwitch> switch_;
    // (service name, interface) pairs that led to another host: never switched to again.
    std::set<std::pair<std::string, std::string>> strangerLinks_;

    std::optional<X25519PrivateKey> ephemeral_;
    std::optional<Handshake::SessionKeys> session_;
    Cancellable handshakeTimeout_;
    std::vector<std::uint8_t> hostKey_;
    bool hostTrusted_ = false;
    std::optional<PairingCode::Nonce> hostCommitment_;
    std::optional<PairingCode::Nonce> viewerNonce_;
    bool pairingCodeShown_ = false;
    std::optional<Goodbye::Reason> goodbye_;
    std::optional<std::vector<std::uint8_t>> colourProfile_;
    bool colourProfileSent_ = false;

    // (id, decoded bytes) of each frame the renderer has not taken yet, in arrival order.
    std::vector<std::pair<std::uint32_t, std::size_t>> undrawn_;
    std::size_t undrawnBytes_ = 0;
    bool readingHeld_ = false;
    // Reading was held since memory was last given back, and when it was last held.
    bool heldSinceGiveBack_ = false;
    double lastHeld_ = 0;

    double statSince_ = 0;
    std::int64_t statFrames_ = 0;
    std::int64_t statBytes_ = 0;
    double statDecode_ = 0;
};

} // namespace kestrova
