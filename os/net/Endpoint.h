#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

// Where a TCP connection goes: a host name or numeric address (IPv6 link-local ones with their
// "%interface" scope), and a port.
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const Endpoint&) const = default;
};

} // namespace kestrova
