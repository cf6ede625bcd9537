/*
 * Ranks network links by speed class so that the client can pick one. of() ranks a single
 * interface, best() picks within a browse result, and fastest() compares results by their best().
 */
#include "viewer/client/LinkRank.h"

namespace kestrova::LinkRank {

int of(const NetworkInterface& interface) {
    // Tested before the type: "bridge0" ranks 0 even if its type is wiredEthernet, which would
    // give 1.
    if (interface.thunderbolt || interface.name.starts_with("bridge")) {
        return 0;
    }
    switch (interface.type) {
    case InterfaceType::loopback:
        return 0;
    case InterfaceType::wiredEthernet:
        return 1;
    case InterfaceType::other:
        return 2;
    case InterfaceType::wifi:
        return 3;
    case InterfaceType::cellular:
        break;
    }
    return 4;
}

Choice best(const BrowseResult& result) {
    Choice choice;
    for (const NetworkInterface& interface : result.interfaces) {
        const int rank = of(interface);
        // The strict comparison keeps the earlier of equals: ranks 3, 1, 1 choose the second
        // interface.
        if (!choice.interface || rank < choice.rank) {
            choice = {rank, interface};
        }
    }
    return choice;
}

std::optional<std::size_t> fastest(std::span<const BrowseResult> results) {
    std::optional<std::size_t> chosen;
    int chosenRank = 0;
    for (std::size_t index = 0; index < results.size(); ++index) {
        const int rank = best(results[index]).rank;
        // Without the `!chosen` test the starting rank of 0 could never be beaten. Ranks 5, 3, 3
        // give index 1.
        if (!chosen || rank < chosenRank) {
            chosen = index;
            chosenRank = rank;
        }
    }
    return chosen;
}

} // namespace kestrova::LinkRank
