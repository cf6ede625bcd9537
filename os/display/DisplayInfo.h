#pragma once

#include "os/display/Geometry.h"

#include <cstdint>
#include <string>

namespace kestrova {

// One display as the X server describes it (a RandR monitor).
struct DisplayInfo {
    // The monitor's name atom: stays the same while the monitor keeps its name, across reconfigurations.
    std::uint32_t id = 0;
    // In root-window pixels, which are this system's display points.
    Rect bounds;
    bool isMain = false;
    // Shows the same rectangle as a display earlier in the list.
    bool mirrorsAnother = false;
    // Lit: the server counts it among its active monitors.
    bool online = false;
    // The product name from the EDID, else the monitor's own name.
    std::string name;
    // Position among the active monitors, which is the head whose _ICC_PROFILE(_n) describes it; -1 when
    // not active.
    int head = -1;

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

} // namespace kestrova
