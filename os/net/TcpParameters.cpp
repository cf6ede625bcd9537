/*
 * Builds connection settings from an optional interface name, leaving Nagle's delay off by
 * default.
 */
#include "os/net/TcpParameters.h"

namespace kestrova {

TcpParameters tcpParameters(std::optional<std::string> requiredInterface) {
    TcpParameters parameters;
    parameters.requiredInterface = std::move(requiredInterface);
    return parameters;
}

} // namespace kestrova
