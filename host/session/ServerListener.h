#pragma once

#include "os/computername/ComputerName.h"
#include "os/dispatch/Queue.h"
#include "os/net/Listener.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrova {

// Keeps the host's server listening on its port, and advertising the service under the computer's
// current name when asked to: a listener that cannot be made, or fails later, is tried again after
// retryDelay. Owned by the server and run on its queue; made with make(), as delayed work holds it
// weakly. Released, it stops listening.
class ServerListener final : public std::enable_shared_from_this<ServerListener> {
public:
    static constexpr double retryDelay = 2.0;

    static std::shared_ptr<ServerListener> make(Queue& queue, Listener::Maker makeListener,
                                                std::shared_ptr<ComputerName> computerName,
                                                std::uint16_t port, bool advertise);
    ~ServerListener();

    ServerListener(const ServerListener&) = delete;
    ServerListener& operator=(const ServerListener&) = delete;

    // Each accepted connection, not yet started.
    std::function<void(std::shared_ptr<Connection> connection)> onNewConnection;
    // Why listening failed, for the status line; it is tried again.
    std::function<void(const std::string& text)> onError;

    // Listens now, replacing the listener in use, if any.
    void listen();

    std::uint16_t port() const { return port_; }
    bool advertises() const { return advertise_; }

private:
    ServerListener(Queue& queue, Listener::Maker makeListener, std::shared_ptr<ComputerName> computerName,
                   std::uint16_t port, bool advertise);

    void listenLater();
    void report(const std::string& text);

    Queue& queue_;
    Listener::Maker makeListener_;
    std::shared_ptr<ComputerName> computerName_;
    std::uint16_t port_;
    bool advertise_;
    std::unique_ptr<Listener> listener_;
};

} // namespace kestrova
