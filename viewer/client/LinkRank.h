#pragma once

#include "os/dnssd/BrowseResult.h"
#include "os/net/NetworkInterface.h"

#include <optional>
#include <span>

namespace kestrova::LinkRank {

// Lower is faster: a Thunderbolt Bridge or this machine 0, wired Ethernet 1, other links 2, Wi-Fi 3,
// cellular 4.
int of(const NetworkInterface& interface);

// A browse result without any interface.
inline constexpr int withoutInterface = 5;

struct Choice {
    int rank = withoutInterface;
    std::optional<NetworkInterface> interface;
};

// The fastest of a result's interfaces, the earliest on ties; none for a result without interfaces.
Choice best(const BrowseResult& result);

// The index of the fastest result, the first met on ties; none for an empty list.
std::optional<std::size_t> fastest(std::span<const BrowseResult> results);

} // namespace kestrova::LinkRank
