/*
 * Builds the Hello from the screen, the options and the computer's name. A size is taken from the
 * modes or the frame, then replaced by the one asked for, if any. The scale is chosen after that,
 * because its default depends on the final width, and the size is trimmed last.
 */
#include "viewer/app/MakeHello.h"

#include <cmath>

namespace kestrova {

namespace {

using Mode = ScreenDescription::Mode;

// The largest mode that `fits`; of equal areas the earlier one.
template <typename Fits>
const Mode* largest(const std::vector<Mode>& modes, Fits fits) {
    const Mode* best = nullptr;
    // Below any real area, so that the first fitting mode is taken even if its area is zero.
    long long bestArea = -1;
    for (const Mode& mode : modes) {
        if (!fits(mode)) {
            continue;
        }
        // Widened before multiplying, so that the product is not computed in int.
        const long long area = static_cast<long long>(mode.pixelWidth) * mode.pixelHeight;
        if (area > bestArea) {
            best = &mode;
            bestArea = area;
        }
    }
    return best;
}

} // namespace

Hello makeHello(const ScreenDescription& screen, const ViewerOptions& options,
                const std::optional<std::string>& computerName, std::uint32_t build) {
    int width = 0;
    int height = 0;
    const Mode* mode = largest(screen.modes, [](const Mode& m) { return m.native; });
    if (mode == nullptr) {
        mode = largest(screen.modes, [](const Mode& m) { return m.pointWidth == m.pixelWidth; });
    }
    if (mode != nullptr) {
        width = mode->pixelWidth;
        height = mode->pixelHeight;
    } else {
        // Fractions are cut off: a frame of 1707 x 960 at 1.5 gives 2560 x 1440.
        width = static_cast<int>(std::trunc(screen.frameWidth * screen.backingScale));
        height = static_cast<int>(std::trunc(screen.frameHeight * screen.backingScale));
    }
    if (options.size) {
        width = options.size->width;
        height = options.size->height;
    }
    // A width of 3840 gives 2 and 2560 gives 1. At scale 2 a height of 1081 becomes 1080.
    const int scale = options.scale.value_or(width < 3840 ? 1 : 2);
    width -= width % scale;
    height -= height % scale;

    ViewerFeatures features{ViewerFeatures::heartbeat, ViewerFeatures::selfUpdate, ViewerFeatures::secure,
                            ViewerFeatures::goodbye};
    if (options.audio) {
        features.insert(ViewerFeatures::audio);
    }
    if (options.trueColour) {
        features.insert(ViewerFeatures::colourProfile);
    }
    if (options.studio) {
        features.insert(ViewerFeatures::studio);
    }

    Hello hello;
    hello.version = 1;
    hello.pixelWidth = width;
    hello.pixelHeight = height;
    hello.scale = scale;
    hello.widthMM = screen.widthMM;
    hello.heightMM = screen.heightMM;
    hello.name = computerName && !computerName->empty() ? *computerName : std::string("iMac");
    hello.features = features;
    hello.viewerBuild = build;
    return hello;
}

} // namespace kestrova
