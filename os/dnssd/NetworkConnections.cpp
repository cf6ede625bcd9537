/*
 * Picks the connection by what the target holds: an Endpoint gets a TcpConnection directly, a
 * ServiceInstance a ResolvingConnection that looks up its address once started.
 */
#include "os/dnssd/NetworkConnections.h"

#include "os/dnssd/ResolvingConnection.h"
#include "os/net/TcpConnection.h"

namespace kestrova::NetworkConnections {

std::shared_ptr<Connection> make(const NetworkTarget& target, const TcpParameters& parameters) {
    if (const auto* endpoint = std::get_if<Endpoint>(&target)) {
        return std::make_shared<TcpConnection>(*endpoint, parameters);
    }
    return std::make_shared<ResolvingConnection>(std::get<ServiceInstance>(target), parameters);
}

} // namespace kestrova::NetworkConnections
