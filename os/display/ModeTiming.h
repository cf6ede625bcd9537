#pragma once

#include <cstdint>

namespace kestrova {

// The timings of one display mode, in the units RandR takes them (pixels, lines, hertz).
struct ModeTiming {
    int width = 0;
    int height = 0;
    std::uint32_t dotClock = 0;
    int hSyncStart = 0;
    int hSyncEnd = 0;
    int hTotal = 0;
    int vSyncStart = 0;
    int vSyncEnd = 0;
    int vTotal = 0;
    // Reduced blanking drives horizontal sync positive and vertical sync negative.
    bool hSyncPositive = true;
    bool vSyncNegative = true;

    // The refresh rate the dot clock gives, in hertz.
    double refresh() const;

    // VESA CVT with reduced blanking (the first version) for a mode of any size. Sides are taken as they
    // are, not rounded to character cells, so the mode is exactly width × height. The dot clock is the one
    // that gives `refresh` exactly, except where that passes the 32 bits RandR carries it in (beyond
    // about 70 million pixels at 60 Hz): then it is the largest it can be and the rate falls below.
    static ModeTiming reducedBlanking(int width, int height, double refresh);

    friend bool operator==(const ModeTiming&, const ModeTiming&) = default;
};

} // namespace kestrova
