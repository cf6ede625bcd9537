#pragma once

#include "os/net/InterfaceKinds.h"
#include "os/net/NetworkInterface.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// What the system knows about its network interfaces: their kinds from sysfs (/sys/class/net, a root
// that tests replace with a folder of their own) and their addresses from getifaddrs.
//
// The kinds: loopback by its type (772) or loopback flag; Wi-Fi when the device has `wireless/`, a
// `phy80211` link or DEVTYPE=wlan; cellular for DEVTYPE=wwan; wired Ethernet for type 1 with a `device`
// link (so docker0, virbr0 and veth pairs, which have none, are not); anything else is other.
class InterfaceFacts final : public InterfaceKinds {
public:
    struct Address {
        std::string interfaceName;
        bool isIPv4 = false;   // else IPv6
        std::string address;   // numeric
        bool up = false;       // IFF_UP
        bool running = false;  // IFF_RUNNING
        bool loopback = false; // IFF_LOOPBACK
    };

    struct ThunderboltPort {
        std::string name;
        bool linkUp = false; // carrier present
    };

    explicit InterfaceFacts(std::filesystem::path sysfsRoot = "/sys/class/net");

    // An interface by name. A name that cannot be an interface name (empty, too long, "/" or a dot
    // folder) is described as type other and nothing is read for it.
    NetworkInterface describe(std::string_view name) const override;

    // Every address of every interface, in the system's order. A failed lookup gives none.
    std::vector<Address> addresses() const;

    // The IPv6 networks on the links of this machine: each address of an interface that is up with the
    // length of its netmask ("fd00:1::10/64"), and each prefix routed onto a link without a gateway
    // ("2001:db8::/64"), as an address given for itself alone (/128, as DHCPv6 gives them) says nothing of
    // its link. What cannot be read gives none.
    std::vector<std::string> ipv6Networks() const;
    // The on-link prefixes of an IPv6 routing table in the form of /proc/net/ipv6_route: routes that are
    // up, through no gateway, rejecting nothing, onto an interface other than loopback, for neither the
    // whole address space nor multicast.
    static std::vector<std::string> onLinkPrefixes(std::string_view routeTable);

    // Thunderbolt networking ports (thunderbolt-net devices), in name order.
    std::vector<ThunderboltPort> thunderboltPorts() const;

    // The interface that holds a numeric local address ("127.0.0.1", "fe80::1%eth0"), if any.
    std::optional<std::string> interfaceHolding(std::string_view address) const;

private:
    bool isThunderboltPort(std::string_view name) const;

    std::filesystem::path root_;
};

} // namespace kestrova
