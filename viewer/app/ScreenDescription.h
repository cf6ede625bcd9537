#pragma once

#include <vector>

namespace kestrova {

// What the viewer knows of the screen it fills, for its Hello: the display modes its output offers (in
// the server's order), the size it shows now, and its physical size.
struct ScreenDescription {
    struct Mode {
        int pixelWidth = 0;
        int pixelHeight = 0;
        // Logical width; on X11 a mode's points are its pixels.
        int pointWidth = 0;
        // The panel's own resolution (RandR's preferred mode).
        bool native = false;
    };

    std::vector<Mode> modes;
    // The screen's geometry in logical pixels, and how many device pixels each holds.
    int frameWidth = 0;
    int frameHeight = 0;
    double backingScale = 1;
    float widthMM = 0;
    float heightMM = 0;
};

} // namespace kestrova
