#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// The group a peer's numeric address counts under when connections are limited per source. An IPv4
// address is its own group, also when it arrives as an IPv4-mapped IPv6 address; an IPv6 address
// counts under its /64 (with its scope, for a link-local one), since a single machine can take any
// number of addresses within its own /64. Text that is no numeric address is its own group.
std::string sourceGroup(std::string_view host);

} // namespace kestrova
