#pragma once

#include "os/dispatch/Queue.h"
#include "os/net/Connection.h"
#include "os/net/NetworkError.h"
#include "os/net/TcpParameters.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace kestrova {

// Accepts TCP connections on a port, on every address of the machine: one IPv6 socket on [::] that
// also takes IPv4, or 0.0.0.0 where the system has no IPv6. Started on a SerialQueue, where its
// callbacks arrive. Released without cancel(), it stops listening then.
class TcpListener {
public:
    // `loopback` keeps a listener to 127.0.0.1 (tests).
    enum class Scope { everyAddress, loopback };

    // Binds and listens at once (port 0: any free port); throws NetworkError when it cannot, with the
    // system's text ("Address already in use").
    TcpListener(std::uint16_t port, TcpParameters parameters, Scope scope = Scope::everyAddress);
    ~TcpListener();

    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Each accepted connection, not yet started. Set before start().
    std::function<void(std::shared_ptr<Connection> connection)> onNewConnection;
    // Accepting stopped for good with this error; the listener is closed. Set before start().
    std::function<void(const NetworkError& error)> onFailed;

    // queue must be a SerialQueue.
    void start(Queue& queue);
    // Stops listening; nothing more is reported. Connections already handed out go on.
    void cancel();

    // The bound port (the chosen one for port 0).
    std::uint16_t port() const { return port_; }

private:
    struct Core;

    std::shared_ptr<Core> core_;
    std::uint16_t port_ = 0;
};

} // namespace kestrova
