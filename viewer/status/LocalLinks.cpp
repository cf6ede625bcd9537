/*
 * Sorts the computer's usable IPv4 addresses into kinds of link and reports each kind once, in a
 * fixed order. The caller hands that list on to the cable check, which reads the ports only when
 * the list has no Thunderbolt entry.
 */
#include "viewer/status/LocalLinks.h"

#include <algorithm>
#include <array>

namespace kestrova {

LocalLinks::LocalLinks(InterfaceFacts facts, AddressList addresses)
    : facts_(std::move(facts)), addresses_(std::move(addresses)) {}

std::vector<InterfaceFacts::ThunderboltPort> LocalLinks::thunderboltPorts() const {
    return facts_.thunderboltPorts();
}

std::vector<std::string> LocalLinks::current() const {
    bool thunderbolt = false;
    bool wired = false;
    bool wireless = false;
    for (const auto& address : addresses_ ? addresses_() : facts_.addresses()) {
        if (!address.isIPv4 || !address.up || !address.running || address.loopback) {
            continue;
        }
        const NetworkInterface interface = facts_.describe(address.interfaceName);
        // Tested before the type, so a Thunderbolt interface is not counted as Ethernet as well.
        if (interface.thunderbolt) {
            thunderbolt = true;
        } else if (interface.type == InterfaceType::wifi) {
            wireless = true;
        } else if (interface.type == InterfaceType::wiredEthernet) {
            wired = true;
        }
    }
    std::vector<std::string> ready;
    // The pretence hides this link alone; Ethernet and Wi-Fi are still reported.
    if (thunderbolt && !pretendBridgeOff_) {
        ready.emplace_back(thunderboltBridge);
    }
    if (wired) {
        ready.emplace_back(ethernet);
    }
    if (wireless) {
        ready.emplace_back(wifi);
    }
    return ready;
}

bool LocalLinks::thunderboltWithoutBridge(const std::vector<std::string>& ready) const {
    // Answers before a port is read, so the preview needs no cable.
    if (pretendBridgeOff_) {
        return true;
    }
    // Compares the text that current() puts in, so both must use the same constant.
    if (std::find(ready.begin(), ready.end(), thunderboltBridge) != ready.end()) {
        return false;
    }
    const auto ports = thunderboltPorts();
    return std::any_of(ports.begin(), ports.end(), [](const auto& port) { return port.linkUp; });
}

} // namespace kestrova
