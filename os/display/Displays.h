#pragma once

#include "os/display/DisplayInfo.h"

#include <functional>
#include <optional>
#include <vector>

namespace kestrova {

// The displays of the desktop and news of their changes.
class Displays {
public:
    virtual ~Displays() = default;

    // Every display in the server's order (the main one is not moved to the front); nothing when the
    // server cannot be asked.
    virtual std::optional<std::vector<DisplayInfo>> list() = 0;

    // Called on the main queue after the arrangement, a mode or the set of displays changed. Bursts of
    // changes may give several calls.
    std::function<void()> onReconfigured;
};

} // namespace kestrova
