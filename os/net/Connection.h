#pragma once

#include "core/platform/MessageBytes.h"
#include "os/dispatch/Queue.h"
#include "os/net/Endpoint.h"
#include "os/net/NetworkError.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// A byte stream to a peer, driven from one queue. Made unstarted; start() runs it on a queue, and from
// then on every call is made on that queue and every callback arrives there, never from inside a call.
// The queue outlives the connections started on it.
//
// Receives: receive(n) completes with exactly n bytes; or, when the peer ends the stream first, with
// the bytes that came before the end (fewer than n, possibly none) and endOfStream set; or with an
// error and no bytes. Receives complete in the order they were asked for. Bytes that arrive for a receive
// they do not complete yet are told to onReceiveProgress as they come: a long receive over a slow link
// shows that the peer is sending long before it completes.
// Sends: bytes go out in the order of the send() calls, one write at a time; each completion reports
// once the system has taken all of that send's bytes (or the error), in the same order.
// cancel() ends the connection gracefully: sends already made still go out, then the write side is shut
// down and what the peer still sends is read and thrown away until it closes (2 s at the most), so the
// last message is never lost to a reset. After cancel() no completion runs; only the state change to
// cancelled is reported.
class Connection {
public:
    enum class State { setup, preparing, waiting, ready, failed, cancelled };

    using StateHandler = std::function<void(State state, const std::optional<NetworkError>& error)>;
    using ReceiveCompletion = std::function<void(std::vector<std::uint8_t> bytes, bool endOfStream,
                                                 std::optional<NetworkError> error)>;
    using SendCompletion = std::function<void(std::optional<NetworkError> error)>;
    using ProgressHandler = std::function<void(std::size_t bytes)>;

    virtual ~Connection() = default;

    // Told each new state after start(): preparing, then ready, or waiting/failed with the error, and
    // cancelled after cancel(). Set before start(), which takes it.
    StateHandler onStateChange;
    // Told the count of bytes that arrived for the oldest receive without completing it; the completion
    // tells the rest. Set before start(), which takes it; never told after cancel().
    ProgressHandler onReceiveProgress;

    virtual void start(Queue& queue) = 0;
    // length above 0.
    virtual void receive(std::size_t length, ReceiveCompletion completion) = 0;
    // completion may be empty.
    virtual void send(MessageBytes bytes, SendCompletion completion) = 0;
    virtual void cancel() = 0;

    virtual State state() const = 0;
    // The local network interface the connection runs over ("lo", "eth0"), once ready.
    virtual std::optional<std::string> interfaceName() const = 0;
    // The peer's numeric address and port, once ready; for a connection a listener accepted, from the start.
    virtual std::optional<Endpoint> remoteEndpoint() const = 0;
};

std::string_view stateName(Connection::State state);

} // namespace kestrova
