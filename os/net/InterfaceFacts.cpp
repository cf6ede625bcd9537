/*
 * Gathers facts about network interfaces from three places: the sysfs tree under root_, the
 * address list of getifaddrs() and the kernel's IPv6 route table. The kind of link and Thunderbolt
 * ports come from sysfs, addresses and their holders from the address list, and IPv6 networks from
 * that list and the routes together. Only the sysfs root can be chosen; the other sources describe
 * the running system. Nothing is cached, so two calls may differ when an interface comes or goes
 * between them. A source that cannot be opened shows up as missing facts or a shorter list, not as
 * an error.
 */
#include "os/net/InterfaceFacts.h"

#include <algorithm>
#include <arpa/inet.h>
#include <bit>
#include <charconv>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <system_error>

namespace kestrova {

namespace {

namespace fs = std::filesystem;

constexpr unsigned long arphrdEther = 1;
constexpr unsigned long arphrdLoopback = 772;

// Interface names come from outside (a browse result, a setting) and become parts of a path.
bool isPlausibleName(std::string_view name) {
    // IFNAMSIZ counts the closing NUL, so on Linux at most 15 characters pass. "." and ".." hold
    // no slash but would still lead to another folder.
    return !name.empty() && name.size() < IFNAMSIZ && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> firstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

std::optional<unsigned long> number(const fs::path& path) {
    const auto line = firstLine(path);
    if (!line) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        // Base 0 lets the prefix decide, as sysfs mixes both forms: flags "0x1003" is read as
        // hexadecimal 4099, type "772" as decimal.
        const unsigned long value = std::stoul(*line, &used, 0);
        return value;
    } catch (const std::exception&) {
        // stoul() throws when there are no digits or the value is too large; both count as no
        // number.
        return std::nullopt;
    }
}

bool present(const fs::path& path) {
    std::error_code error;
    // Does not follow a link, so an entry such as "device", a link in sysfs, counts by being
    // there, wherever it points.
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

bool ueventSays(const fs::path& folder, std::string_view entry) {
    std::ifstream in(folder / "uevent");
    std::string line;
    while (std::getline(in, line)) {
        // The whole line must match, so "DEVTYPE=wlan" is not found in a longer value.
        if (line == entry) {
            return true;
        }
    }
    return false;
}

std::string driverName(const fs::path& folder) {
    std::error_code error;
    // The link's last part is the driver's name: a target ending in "drivers/thunderbolt-net"
    // gives "thunderbolt-net". An interface without a device, such as a virtual one, has no such
    // link and gives an empty string.
    const fs::path target = fs::read_symlink(folder / "device" / "driver", error);
    return error ? std::string() : target.filename().string();
}

// Anything but AF_INET is read as IPv6, so callers must sort out other families first. The text
// carries no scope: a link-local address appears as "fe80::1", without "%eth0".
std::string numericAddress(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
}

// Owns one getifaddrs() list, and entries point into it, so they must not be used after it goes.
// On failure the list is null and loops over it do not run. A copy would free the same list twice.
struct IfAddrs {
    ifaddrs* list = nullptr;
    IfAddrs() {
        if (getifaddrs(&list) != 0) {
            list = nullptr;
        }
    }
    ~IfAddrs() {
        if (list) {
            freeifaddrs(list);
        }
    }
    IfAddrs(const IfAddrs&) = delete;
    IfAddrs& operator=(const IfAddrs&) = delete;
};

} // namespace

InterfaceFacts::InterfaceFacts(std::filesystem::path sysfsRoot) : root_(std::move(sysfsRoot)) {}

bool InterfaceFacts::isThunderboltPort(std::string_view name) const {
    return driverName(root_ / std::string(name)) == "thunderbolt-net";
}

NetworkInterface InterfaceFacts::describe(std::string_view name) const {
    NetworkInterface facts;
    facts.name = std::string(name);
    if (!isPlausibleName(name)) {
        return facts;
    }
    const fs::path folder = root_ / facts.name;
    // The kernel numbers interfaces from 1, so 0 can stand for an index that could not be read.
    facts.index = static_cast<unsigned>(number(folder / "ifindex").value_or(0));

    const auto type = number(folder / "type");
    const auto flags = number(folder / "flags");
    // The order matters: Wi-Fi and mobile interfaces may also report the Ethernet type and have a
    // device, so they must be recognised before the wired case. That case asks for a device
    // because bridges and other virtual interfaces report type 1 without one. A value that could
    // not be read equals none of the constants.
    if (type == arphrdLoopback || (flags && (*flags & IFF_LOOPBACK))) {
        facts.type = InterfaceType::loopback;
    } else if (present(folder / "wireless") || present(folder / "phy80211") ||
               ueventSays(folder, "DEVTYPE=wlan")) {
        facts.type = InterfaceType::wifi;
    } else if (ueventSays(folder, "DEVTYPE=wwan")) {
        facts.type = InterfaceType::cellular;
    } else if (type == arphrdEther && present(folder / "device")) {
        facts.type = InterfaceType::wiredEthernet;
    }

    facts.thunderbolt = name.starts_with("bridge") || isThunderboltPort(name);
    if (!facts.thunderbolt && present(folder / "bridge")) {
        std::error_code error;
        // "brif" has an entry for each port of the bridge, and one Thunderbolt port is enough.
        // With the error argument, a folder that cannot be opened gives an empty loop instead of
        // an exception.
        for (const auto& port : fs::directory_iterator(folder / "brif", error)) {
            if (isThunderboltPort(port.path().filename().string())) {
                facts.thunderbolt = true;
                break;
            }
        }
    }
    return facts;
}

std::vector<InterfaceFacts::Address> InterfaceFacts::addresses() const {
    std::vector<Address> found;
    const IfAddrs all;
    // The list has an entry per address, so an interface with several addresses appears several
    // times in the result.
    for (const ifaddrs* entry = all.list; entry; entry = entry->ifa_next) {
        // On Linux the list also holds link-layer entries, and some interfaces have no address at
        // all; numericAddress() can take neither.
        if (!entry->ifa_addr || !entry->ifa_name ||
            (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6)) {
            continue;
        }
        Address address;
        address.interfaceName = entry->ifa_name;
        address.isIPv4 = entry->ifa_addr->sa_family == AF_INET;
        address.address = numericAddress(entry->ifa_addr);
        // Up is how the interface is set, running whether its link works: with the cable pulled,
        // up can stay true while running is false.
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.running = (entry->ifa_flags & IFF_RUNNING) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        found.push_back(std::move(address));
    }
    return found;
}

// Mixes two forms: an interface's own address with its prefix length, host bits included
// ("2001:db8::5/64"), and on-link route prefixes ("2001:db8::/64"). One network can therefore
// appear more than once.
std::vector<std::string> InterfaceFacts::ipv6Networks() const {
    std::vector<std::string> found;
    const IfAddrs all;
    for (const ifaddrs* entry = all.list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_netmask || entry->ifa_addr->sa_family != AF_INET6 ||
            entry->ifa_netmask->sa_family != AF_INET6 || (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        const auto* mask = reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask);
        int length = 0;
        // A netmask is a run of one bits, so counting them gives the length: eight bytes of 0xff
        // make 8 x 8 = 64.
        for (const std::uint8_t byte : mask->sin6_addr.s6_addr) {
            length += std::popcount(byte);
        }
        found.push_back(numericAddress(entry->ifa_addr) + "/" + std::to_string(length));
    }
    std::ifstream routes("/proc/net/ipv6_route");
    std::stringstream table;
    table << routes.rdbuf();
    for (std::string& prefix : onLinkPrefixes(table.str())) {
        found.push_back(std::move(prefix));
    }
    return found;
}

// Works on the text alone. A line with destination "fe80" followed by 28 zeros, length "40", an
// all-zero next hop, flags "00000001" and device "eth0" gives "fe80::/64", since the length is
// hexadecimal too. Flags "00000003" would drop it as a route through a gateway.
std::vector<std::string> InterfaceFacts::onLinkPrefixes(std::string_view routeTable) {
    constexpr unsigned long up = 0x1;
    constexpr unsigned long gateway = 0x2;
    constexpr unsigned long reject = 0x200;
    std::vector<std::string> found;
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string destination, length, source, sourceLength, nextHop, metric, references, uses, flags,
            device;
        // An all-zero next hop means that the destination is reached directly. The size check must
        // come before the loop below, which reads exactly 32 characters.
        if (!(fields >> destination >> length >> source >> sourceLength >> nextHop >> metric >> references >>
              uses >> flags >> device) ||
            destination.size() != 32 || nextHop != std::string(32, '0')) {
            continue;
        }
        in6_addr address{};
        bool hex = true;
        for (std::size_t i = 0; i < 16 && hex; ++i) {
            const auto [end, error] = std::from_chars(destination.data() + 2 * i,
                                                      destination.data() + 2 * i + 2, address.s6_addr[i], 16);
            // from_chars() stops quietly at the first character that is no digit, so "fg" would
            // pass as 0x0f if the end were not compared.
            hex = error == std::errc() && end == destination.data() + 2 * i + 2;
        }
        unsigned long bits = 0;
        unsigned long routeFlags = 0;
        const auto [lengthEnd, lengthError] =
            std::from_chars(length.data(), length.data() + length.size(), bits, 16);
        const auto [flagsEnd, flagsError] =
            std::from_chars(flags.data(), flags.data() + flags.size(), routeFlags, 16);
        // Length 0 is the default route, which would cover every address; loopback, multicast and
        // reject routes name no network of neighbours either.
        if (!hex || lengthError != std::errc() || flagsError != std::errc() || bits < 1 || bits > 128 ||
            (routeFlags & up) == 0 || (routeFlags & (gateway | reject)) != 0 || device == "lo" ||
            IN6_IS_ADDR_MULTICAST(&address)) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &address, text, sizeof text);
        found.push_back(std::string(text) + "/" + std::to_string(bits));
    }
    return found;
}

std::vector<InterfaceFacts::ThunderboltPort> InterfaceFacts::thunderboltPorts() const {
    std::vector<ThunderboltPort> ports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root_, error)) {
        const std::string name = entry.path().filename().string();
        if (isPlausibleName(name) && isThunderboltPort(name)) {
            // Reading "carrier" fails while the interface is down; the missing number does not
            // equal 1, so the port counts as having no link.
            ports.push_back({name, number(entry.path() / "carrier") == 1UL});
        }
    }
    // Directory order is unspecified; sorting keeps the result the same from call to call.
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return ports;
}

std::optional<std::string> InterfaceFacts::interfaceHolding(std::string_view address) const {
    std::string text(address);
    std::string scope;
    // Splits "fe80::1%eth0" into address and scope, because inet_pton() does not accept a scope.
    // The scope may be an interface name or its index as a number; without one, the first
    // interface holding the address is returned.
    if (const auto percent = text.find('%'); percent != std::string::npos) {
        scope = text.substr(percent + 1);
        text.resize(percent);
    }
    in_addr v4{};
    in6_addr v6{};
    // Comparing the binary form makes spelling irrelevant: "FE80:0::1" finds "fe80::1". Text that
    // is neither kind of address, such as a host name, gives nothing and is not looked up.
    const bool isV4 = inet_pton(AF_INET, text.c_str(), &v4) == 1;
    if (!isV4 && inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
        return std::nullopt;
    }
    if (isV4 && (ntohl(v4.s_addr) >> 24) == 127) {
        // All of 127/8 lives on loopback, though only 127.0.0.1 is listed.
        text = "127.0.0.1";
        inet_pton(AF_INET, text.c_str(), &v4);
    }
    const IfAddrs all;
    for (const ifaddrs* entry = all.list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name) {
            continue;
        }
        if (isV4 && entry->ifa_addr->sa_family == AF_INET) {
            const auto* held = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (held->sin_addr.s_addr == v4.s_addr) {
                return std::string(entry->ifa_name);
            }
        } else if (!isV4 && entry->ifa_addr->sa_family == AF_INET6) {
            const auto* held = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (std::memcmp(&held->sin6_addr, &v6, sizeof v6) != 0) {
                continue;
            }
            // A link-local address can sit on several interfaces; the scope says which.
            if (!scope.empty() && scope != entry->ifa_name && scope != std::to_string(held->sin6_scope_id)) {
                continue;
            }
            return std::string(entry->ifa_name);
        }
    }
    return std::nullopt;
}

} // namespace kestrova
