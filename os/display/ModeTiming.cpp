/*
 * Builds a display timing from a visible size and a refresh rate, and works the rate back out of a
 * timing. Horizontal blanking is a fixed number of pixels, while vertical blanking is as many
 * lines as the minimum time needs.
 */
#include "os/display/ModeTiming.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova {

namespace {

// CVT 1.2, reduced blanking: fixed horizontal blanking, a minimum vertical blanking time.
constexpr int horizontalBlank = 160;
constexpr int horizontalSync = 32;
constexpr int horizontalBackPorch = 80;
constexpr double minVerticalBlankMicroseconds = 460;
constexpr int verticalFrontPorch = 3;
constexpr int minVerticalBackPorch = 6;

// The standard ties the vertical sync width to the aspect ratio, so that a monitor can tell the ratio
// from the sync alone.
int verticalSyncFor(int width, int height) {
    // Cross-multiplying keeps the test exact: 1366x768 gives 12294 against 12288, so it is not
    // 16:9 and falls through to 10.
    const auto is = [&](int w, int h) {
        return static_cast<long long>(width) * h == static_cast<long long>(height) * w;
    };
    if (is(4, 3)) {
        return 4;
    }
    if (is(16, 9)) {
        return 5;
    }
    if (is(16, 10)) {
        return 6;
    }
    if (is(5, 4) || is(15, 9)) {
        return 7;
    }
    return 10;
}

} // namespace

double ModeTiming::refresh() const {
    if (hTotal <= 0 || vTotal <= 0) {
        return 0;
    }
    return static_cast<double>(dotClock) / (static_cast<double>(hTotal) * vTotal);
}

ModeTiming ModeTiming::reducedBlanking(int width, int height, double refresh) {
    ModeTiming mode;
    mode.width = width;
    mode.height = height;
    mode.hTotal = width + horizontalBlank;
    // Counted back from the line's end: a width of 1920 gives a total of 2080 and sync from 1968
    // to 2000.
    mode.hSyncEnd = width + horizontalBlank - horizontalBackPorch;
    mode.hSyncStart = mode.hSyncEnd - horizontalSync;

    const int vSync = verticalSyncFor(width, height);
    // For 1920x1080 at 60 Hz a line lasts about 15.006 microseconds, so 460 takes 30.65 lines,
    // made 31. That exceeds the floor of 3 + 5 + 6 = 14, and vTotal becomes 1111.
    const double linePeriodMicroseconds = (1e6 / refresh - minVerticalBlankMicroseconds) / height;
    const int blankLines =
        static_cast<int>(std::floor(minVerticalBlankMicroseconds / linePeriodMicroseconds)) + 1;
    const int verticalBlank = std::max(blankLines, verticalFrontPorch + vSync + minVerticalBackPorch);
    mode.vTotal = height + verticalBlank;
    mode.vSyncStart = height + verticalFrontPorch;
    mode.vSyncEnd = mode.vSyncStart + vSync;

    const double clock = std::round(refresh * static_cast<double>(mode.hTotal) * mode.vTotal);
    constexpr double largest = std::numeric_limits<std::uint32_t>::max();
    // Capped before the cast, because converting a double beyond the integer's range is undefined.
    mode.dotClock = static_cast<std::uint32_t>(std::min(clock, largest));
    return mode;
}

} // namespace kestrova
