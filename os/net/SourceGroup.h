#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kestrova {

// The group a peer's numeric address counts under when connections are limited per source. An IPv4
// address is its own group, also when it arrives as an IPv4-mapped IPv6 address. An IPv6 address on one
// of the host's own links is its own group too: a link-local one (with its "%interface" scope), and one
// inside `ownNetworks`, the prefixes of the host's own addresses ("fd00:1::10/64"), since every machine
// of a link shares those and one of them must not stand for the others. A network there wider than a /48
// is no link's but a VPN's catch-all, and takes in nothing. Any other IPv6 address counts under its /64
// (with its scope, if it has one), since a machine beyond the host's networks can take any number of
// addresses within its own /64. Text that is no numeric address is its own group.
std::string sourceGroup(std::string_view host, std::span<const std::string> ownNetworks = {});

} // namespace kestrova
