#pragma once

#include "os/net/Connection.h"
#include "os/net/TcpParameters.h"

#include <memory>

namespace kestrova {

// A Connection over a TCP socket (asio). Started on a SerialQueue: the socket's operations complete on
// that queue's thread. Released without cancel(), it is cancelled (gracefully) then, and no callback
// starts after the release, on whatever thread it happened.
//
// An outgoing connection resolves its host, tries each address in turn and fails with the last error;
// a refused connection fails, it does not wait. Resolving and connecting have no time limit of their
// own: callers that want one arm a timer.
class TcpConnection final : public Connection {
public:
    // To a host name or numeric address.
    TcpConnection(Endpoint endpoint, TcpParameters parameters);
    // Over a socket a listener accepted; it may belong to another queue's context.
    TcpConnection(int acceptedSocket, TcpParameters parameters);
    ~TcpConnection() override;

    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // queue must be a SerialQueue.
    void start(Queue& queue) override;
    void receive(std::size_t length, ReceiveCompletion completion) override;
    void send(MessageBytes bytes, SendCompletion completion) override;
    void cancel() override;

    State state() const override;
    std::optional<std::string> interfaceName() const override;
    std::optional<Endpoint> remoteEndpoint() const override;

    // How long a cancelled connection keeps reading for the peer's close before it closes anyway.
    static constexpr double closeGrace = 2.0;

private:
    struct Core;

    void checkQueue() const;

    std::shared_ptr<Core> core_;
};

} // namespace kestrova
