#include "os/net/SourceGroup.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <cstdint>
#include <netinet/in.h>
#include <optional>

namespace kestrova {

namespace {

constexpr std::size_t groupBytes = 8;
// A link's prefix is a /64, a site's at most a /48. A shorter route without a gateway is a VPN's catch-all
// on its tunnel (::/1 with 8000::/1, 2000::/4 with 3000::/4), not a link: taken as the host's own, it
// would let every address of the internet count alone.
constexpr int shortestOwnNetwork = 48;

std::string ipv4Text(const std::uint8_t* bytes) {
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, bytes, text.data(), text.size());
    return text.data();
}

std::string ipv6Text(const in6_addr& address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET6, &address, text.data(), text.size());
    return text.data();
}

struct Network {
    in6_addr address{};
    int length = 0;
};

// "fd00:1::10/64" → its address and prefix length; absent for anything else, and for a network wider than
// a site.
std::optional<Network> parseNetwork(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    Network network;
    const std::string_view digits = text.substr(slash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), network.length);
    const std::string address(text.substr(0, slash));
    if (error != std::errc() || end != digits.data() + digits.size() || network.length < shortestOwnNetwork ||
        network.length > 128 || ::inet_pton(AF_INET6, address.c_str(), &network.address) != 1) {
        return std::nullopt;
    }
    return network;
}

bool sharesPrefix(const in6_addr& address, const Network& network) {
    const int whole = network.length / 8;
    if (!std::equal(address.s6_addr, address.s6_addr + whole, network.address.s6_addr)) {
        return false;
    }
    const int rest = network.length % 8;
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<std::uint8_t>(0xFFU << (8 - rest));
    return (address.s6_addr[whole] & mask) == (network.address.s6_addr[whole] & mask);
}

bool isOnOwnNetwork(const in6_addr& address, std::span<const std::string> ownNetworks) {
    return std::ranges::any_of(ownNetworks, [&address](const std::string& text) {
        const auto network = parseNetwork(text);
        return network && sharesPrefix(address, *network);
    });
}

} // namespace

std::string sourceGroup(std::string_view host, std::span<const std::string> ownNetworks) {
    const std::string text(host);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return ipv4Text(reinterpret_cast<const std::uint8_t*>(&v4));
    }
    const std::size_t percent = text.find('%');
    const std::string address = text.substr(0, percent);
    const std::string scope = percent == std::string::npos ? std::string() : text.substr(percent);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
        return text;
    }
    const std::uint8_t* bytes = v6.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        return ipv4Text(bytes + 12);
    }
    if (IN6_IS_ADDR_LINKLOCAL(&v6) || isOnOwnNetwork(v6, ownNetworks)) {
        return ipv6Text(v6) + scope;
    }
    in6_addr prefix{};
    std::copy(bytes, bytes + groupBytes, prefix.s6_addr);
    return ipv6Text(prefix) + "/64" + scope;
}

} // namespace kestrova
