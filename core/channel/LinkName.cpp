#include "core/channel/LinkName.h"

namespace kestrova {

std::string linkName(const NetworkInterface& interface) {
    // A Thunderbolt link is named so whatever its type; the bridge prefix holds even for an interface
    // described by hand.
    if (interface.thunderbolt || interface.name.starts_with("bridge")) {
        return "Thunderbolt Bridge";
    }
    switch (interface.type) {
    case InterfaceType::wifi:
        return "Wi-Fi";
    case InterfaceType::wiredEthernet:
        return "Ethernet";
    case InterfaceType::loopback:
        return "This Mac";
    case InterfaceType::cellular:
    case InterfaceType::other:
        break;
    }
    return interface.name;
}

std::string linkName(std::string_view interfaceName, const InterfaceKinds& kinds) {
    return linkName(kinds.describe(interfaceName));
}

} // namespace kestrova
