#pragma once

#include "os/net/Connection.h"
#include "os/net/NetworkTarget.h"
#include "os/net/TcpParameters.h"

#include <memory>

namespace kestrova::NetworkConnections {

// The program's outgoing connections: a host name or address through the system's resolver, a service
// instance resolved through the Avahi daemon at connect time. Unstarted; start them on a SerialQueue.
std::shared_ptr<Connection> make(const NetworkTarget& target, const TcpParameters& parameters);

} // namespace kestrova::NetworkConnections
