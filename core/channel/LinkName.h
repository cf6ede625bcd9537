#pragma once

#include "os/net/InterfaceKinds.h"
#include "os/net/NetworkInterface.h"

#include <string>
#include <string_view>

namespace kestrova {

// The name people know a network link by: "Thunderbolt Bridge", "Wi-Fi", "Ethernet", "This Mac" for
// loopback, and otherwise the interface's own name ("tun0").
std::string linkName(const NetworkInterface& interface);

// The same for an interface known only by name, described by `kinds`.
std::string linkName(std::string_view interfaceName, const InterfaceKinds& kinds);

} // namespace kestrova
