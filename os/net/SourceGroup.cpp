#include "os/net/SourceGroup.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <netinet/in.h>

namespace kestrova {

namespace {

constexpr std::size_t prefixBytes = 8;

std::string ipv4Text(const std::uint8_t* bytes) {
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, bytes, text.data(), text.size());
    return text.data();
}

} // namespace

std::string sourceGroup(std::string_view host) {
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
    in6_addr prefix{};
    std::copy(bytes, bytes + prefixBytes, prefix.s6_addr);
    std::array<char, INET6_ADDRSTRLEN> written{};
    ::inet_ntop(AF_INET6, &prefix, written.data(), written.size());
    return std::string(written.data()) + "/64" + scope;
}

} // namespace kestrova
