#pragma once

#include "os/display/Geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

// Everything a new virtual display is made from, worked out before the platform is asked.
struct VirtualDisplayPlan {
    struct Mode {
        int width = 0;
        int height = 0;
        double refreshRate = 0;

        friend bool operator==(const Mode&, const Mode&) = default;
    };

    // CIE 1931 xy chromaticities of the primaries and the white point.
    struct Chromaticities {
        Point red;
        Point green;
        Point blue;
        Point white;

        friend bool operator==(const Chromaticities&, const Chromaticities&) = default;
    };

    // The owner's name for the display (may come from a peer: never put into server-wide names).
    std::string name;
    // The largest picture the display shows, which is the stream's size.
    int pixelWidth = 0;
    int pixelHeight = 0;
    // Two pixels per point.
    bool hiDPI = false;
    // The panel's physical size.
    Size sizeMM;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serialNumber = 0;
    Chromaticities chromaticities;
    // In points.
    std::vector<Mode> modes;

    friend bool operator==(const VirtualDisplayPlan&, const VirtualDisplayPlan&) = default;
};

} // namespace kestrova
