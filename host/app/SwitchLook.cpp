/*
 * Turns a progress value into the colours and knob position of a switch, without painting or
 * keeping state, so equal arguments give an equal look.
 */
#include "host/app/SwitchLook.h"

#include "host/app/Palette.h"

#include <algorithm>

namespace kestrova {

namespace {

float blend(float from, float to, double progress) {
    return static_cast<float>(from + (to - from) * progress);
}

} // namespace

SwitchLook SwitchLook::at(double progress, bool rightToLeft, bool enabled) {
    // Progress outside 0 to 1 is clamped, so the knob cannot leave the track.
    const double p = std::clamp(progress, 0.0, 1.0);
    const QColor off = Palette::withOpacity(Palette::steel(), 0.6);
    const QColor& on = Palette::steelLight();
    const QColor track =
        QColor::fromRgbF(blend(off.redF(), on.redF(), p), blend(off.greenF(), on.greenF(), p),
                         blend(off.blueF(), on.blueF(), p), blend(off.alphaF(), on.alphaF(), p));
    // The knob travels 34 - 16 - 2 * 2 = 14 pixels. Left to right, x goes from 2 to 16; right to
    // left it is 18 - leading, so it goes from 16 to 2.
    const double travel = width - knobDiameter - 2 * knobInset;
    const double leading = knobInset + travel * p;
    const double x = rightToLeft ? width - knobDiameter - leading : leading;
    const double opacity = enabled ? 1.0 : disabledOpacity;
    return {Palette::withOpacity(track, opacity), Palette::withOpacity(Palette::paper(), opacity),
            QRectF(x, knobInset, knobDiameter, knobDiameter)};
}

} // namespace kestrova
