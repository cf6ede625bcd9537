#pragma once

#include <optional>
#include <string>

namespace kestrova {

// How both programs open TCP connections and listeners: plain TCP with Nagle's delay off and otherwise
// the system's defaults. With an interface named, the socket is bound to that device (SO_BINDTODEVICE),
// so the connection uses no other interface.
struct TcpParameters {
    bool noDelay = true;
    std::optional<std::string> requiredInterface;

    bool operator==(const TcpParameters&) const = default;
};

TcpParameters tcpParameters(std::optional<std::string> requiredInterface = std::nullopt);

} // namespace kestrova
