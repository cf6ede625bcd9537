#pragma once

#include "os/x11/XcbConnection.h"

#include <optional>
#include <vector>

namespace kestrova {

// What the X server knows of the monitor that shows a given area: the modes of its output in the server's
// order (the preferred ones marked: the panel's native resolution), its size in millimetres, and its head,
// the position among the active monitors that names its _ICC_PROFILE(_n) property.
struct MonitorModes {
    struct Mode {
        int width = 0;
        int height = 0;
        bool preferred = false;
    };

    // A rectangle of root-window pixels.
    struct Area {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    std::vector<Mode> modes;
    int widthMM = 0;
    int heightMM = 0;
    int head = 0;

    // The active monitor whose rectangle is `area` (root-window pixels), else the one holding the area's
    // centre. Nothing without RandR 1.5 or without such a monitor.
    static std::optional<MonitorModes> read(const XcbConnection& connection, const Area& area);
};

} // namespace kestrova
