#pragma once

#include "tests/support/TestPictures.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kestrova::test {

// How far what a screen shows is from the picture it should show.
struct PictureMatch {
    long differing = 0;   // pixels not identical
    long total = 0;       // pixels compared
    double meanError = 0; // mean absolute error a channel, over all pixels
    int firstX = -1;      // the first differing pixel, for messages
    int firstY = -1;

    static PictureMatch of(const TestPicture& shown, const TestPicture& wanted) {
        PictureMatch match;
        double sum = 0;
        const int width = std::min(shown.width, wanted.width);
        const int height = std::min(shown.height, wanted.height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t a = shown.at(x, y) | 0xFF000000U;
                const std::uint32_t b = wanted.at(x, y) | 0xFF000000U;
                ++match.total;
                if (a == b) {
                    continue;
                }
                if (match.differing++ == 0) {
                    match.firstX = x;
                    match.firstY = y;
                }
                for (int shift = 0; shift < 24; shift += 8) {
                    sum += std::abs(channel(a, shift) - channel(b, shift));
                }
            }
        }
        match.meanError = match.total > 0 ? sum / (3.0 * static_cast<double>(match.total)) : 0;
        return match;
    }

    bool identical() const { return total > 0 && differing == 0; }
    // What BC7 leaves of a picture before its exact tiles come: every pixel near, none far off on average.
    bool close() const { return total > 0 && meanError < 6.0; }

    std::string describe() const {
        return std::to_string(differing) + " of " + std::to_string(total) + " pixels differ (first at " +
               std::to_string(firstX) + "," + std::to_string(firstY) + "), mean error " +
               std::to_string(meanError);
    }
};

} // namespace kestrova::test
