#pragma once

#include "os/net/Connection.h"

#include <deque>
#include <memory>
#include <utility>

namespace kestrova {

// One end of a connection that lives in memory, for tests: what one end sends, the other receives,
// with the semantics of a TCP connection (exact receives, ordered sends, end of stream after the
// peer's cancel, graceful close). Every callback runs as work on the end's own queue, so on a
// ManualQueue a test decides when things happen. The ends may run on different queues and threads.
//
// Sends are taken at once (there is no window to fill), so their completions are queued right away.
// Bytes that arrive for a receive without completing it are told as progress, as a socket read would.
class MemoryConnection final : public Connection, public std::enable_shared_from_this<MemoryConnection> {
public:
    using Pair = std::pair<std::shared_ptr<MemoryConnection>, std::shared_ptr<MemoryConnection>>;

    // Two connected ends. Each reports the other's link as its remote endpoint.
    static Pair makePair(std::optional<std::string> interfaceName = std::string("lo"));

    ~MemoryConnection() override;

    void start(Queue& queue) override;
    void receive(std::size_t length, ReceiveCompletion completion) override;
    void send(MessageBytes bytes, SendCompletion completion) override;
    void cancel() override;

    State state() const override { return state_; }
    std::optional<std::string> interfaceName() const override;
    std::optional<Endpoint> remoteEndpoint() const override;

    // For tests of what a connection's owner does when the network misbehaves:
    // reports the waiting state with this error (the connection is otherwise unchanged);
    void enterWaiting(NetworkError error);
    // fails this end: the failed state with the error, then every waiting and later receive and send
    // completes with it. The peer is not told.
    void fail(NetworkError error);

    // Bytes this end has been sent that no receive has taken yet.
    std::size_t unreadByteCount() const;

private:
    struct Link;
    struct Receive {
        std::size_t length;
        ReceiveCompletion completion;
    };

    MemoryConnection(std::shared_ptr<Link> link, int side);

    void notify(State next, std::optional<NetworkError> error);
    void later(std::function<void(MemoryConnection&)> work);
    void wakePeer();
    void pump();

    std::shared_ptr<Link> link_;
    const int side_;
    Queue* queue_ = nullptr;
    StateHandler onState_;
    ProgressHandler onProgress_;
    // Bytes at the head of the incoming pipe already told as progress.
    std::size_t told_ = 0;
    State state_ = State::setup;
    bool cancelled_ = false;
    std::optional<NetworkError> failure_;
    std::deque<Receive> receives_;
    // Sends made before start, queued with their completions until then.
    std::deque<std::pair<MessageBytes, SendCompletion>> early_;
};

} // namespace kestrova
