#pragma once

#include "os/net/InterfaceFacts.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrova {

// Which network links of this computer are ready for the host, for the status page's chips: a
// Thunderbolt networking link (a thunderbolt-net port, or a bridge that holds one), wired Ethernet and
// Wi-Fi, each counted when an interface of that kind is up, running and holds an IPv4 address. Container
// and VM links (docker0, virbr0, veth pairs) are none of these and never show.
//
// Every probe reads sysfs and the address list afresh; a failed read contributes nothing. Used on the main
// thread.
class LocalLinks {
public:
    using AddressList = std::function<std::vector<InterfaceFacts::Address>()>;

    static constexpr const char* thunderboltBridge = "Thunderbolt Bridge";
    static constexpr const char* ethernet = "Ethernet";
    static constexpr const char* wifi = "Wi-Fi";

    // The system's interfaces; tests hand in a sysfs folder of their own and an address list (without one,
    // the system's addresses).
    explicit LocalLinks(InterfaceFacts facts = InterfaceFacts(), AddressList addresses = {});

    // The Thunderbolt networking ports and whether each has a carrier.
    std::vector<InterfaceFacts::ThunderboltPort> thunderboltPorts() const;

    // The ready links, drawn from "Thunderbolt Bridge", "Ethernet", "Wi-Fi" in that order, each once.
    std::vector<std::string> current() const;

    // Whether a Thunderbolt cable is up while none of the ready links is a Thunderbolt one: the port has a
    // carrier but no IPv4 address.
    bool thunderboltWithoutBridge(const std::vector<std::string>& ready) const;

    // Every probe behaves as if the Thunderbolt link had no address (the "thunderbolt" interface preview).
    bool pretendBridgeOff() const { return pretendBridgeOff_; }
    void setPretendBridgeOff(bool pretend) { pretendBridgeOff_ = pretend; }

private:
    InterfaceFacts facts_;
    AddressList addresses_;
    bool pretendBridgeOff_ = false;
};

} // namespace kestrova
