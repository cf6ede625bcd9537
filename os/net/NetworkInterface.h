#pragma once

#include <string>

namespace kestrova {

// What kind of link a network interface is, as the system tells it.
enum class InterfaceType { other, wifi, cellular, wiredEthernet, loopback };

struct NetworkInterface {
    std::string name;   // "eth0", "wlp2s0", "thunderbolt0", "lo"
    unsigned index = 0; // the kernel's interface index; 0 when unknown
    InterfaceType type = InterfaceType::other;
    // Thunderbolt networking: the thunderbolt-net driver, a bridge that holds such a port, or a name
    // beginning "bridge".
    bool thunderbolt = false;

    bool operator==(const NetworkInterface&) const = default;
};

} // namespace kestrova
