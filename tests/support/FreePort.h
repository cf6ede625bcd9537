#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::test {

// A TCP port that nothing is bound to right now on any address, for a program told to listen there; 0 when
// none could be had. It is picked at random below the kernel's ephemeral range (32768 and up): a port the
// kernel handed out would be free again the moment it is checked, and another test's outgoing connection
// could take it before the program binds it; at random, so tests started together pick different ones.
inline std::uint16_t freeLoopbackPort() {
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        bool bound = false;
        // Dual-stack where there is IPv6, as the programs listen.
        if (const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0); fd >= 0) {
            const int off = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            address.sin6_addr = in6addr_any;
            bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
        } else if (const int fd4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); fd4 >= 0) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            bound = ::bind(fd4, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd4);
        }
        if (bound) {
            return port;
        }
    }
    return 0;
}

} // namespace kestrova::test
