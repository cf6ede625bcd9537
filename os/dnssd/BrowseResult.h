#pragma once

#include "os/net/NetworkInterface.h"
#include "os/net/NetworkTarget.h"

#include <vector>

namespace kestrova {

// One service seen by a browser, with every interface it was seen on, in the order they were reported.
struct BrowseResult {
    NetworkTarget endpoint;
    std::vector<NetworkInterface> interfaces;

    bool operator==(const BrowseResult&) const = default;
};

} // namespace kestrova
