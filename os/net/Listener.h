#pragma once

#include "os/dispatch/Queue.h"
#include "os/net/Connection.h"
#include "os/net/NetworkError.h"
#include "os/net/TcpParameters.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova {

// Accepts connections on a port and, when it has a service, names that service on the local network
// for as long as it listens. Started on a queue, where its callbacks arrive; released, it stops.
class Listener {
public:
    // A DNS-SD service: instance name and type ("_imacvessa._tcp"); the port is the listener's.
    struct Service {
        std::string name;
        std::string type;

        bool operator==(const Service&) const = default;
    };

    // Makes a listener that is bound already; throws NetworkError when it cannot be.
    using Maker = std::function<std::unique_ptr<Listener>(std::uint16_t port, const TcpParameters& parameters,
                                                          const std::optional<Service>& service)>;

    virtual ~Listener() = default;

    // Each accepted connection, not yet started. Set before start().
    std::function<void(std::shared_ptr<Connection> connection)> onNewConnection;
    // Listening stopped for good with this error. Set before start().
    std::function<void(const NetworkError& error)> onFailed;

    virtual void start(Queue& queue) = 0;
    // Stops listening and advertising; nothing more is reported.
    virtual void cancel() = 0;
};

} // namespace kestrova
