#pragma once

#include <QColor>
#include <QRectF>

namespace kestrova {

// The switch drawn at a point of its movement: progress 0 is off (knob at the leading end, steel track
// at 60 %), 1 is on (knob at the trailing end, light steel track); between them the knob slides and the
// track blends.
struct SwitchLook {
    QColor track;
    QColor knob;
    QRectF knobRect; // in the switch's own coordinates

    // Disabled, the whole switch is drawn at 40 %.
    static SwitchLook at(double progress, bool rightToLeft, bool enabled = true);

    static constexpr double width = 34;
    static constexpr double height = 20;
    static constexpr double knobDiameter = 16;
    static constexpr double knobInset = 2;
    static constexpr int animationMilliseconds = 150;
    static constexpr double disabledOpacity = 0.4;
};

} // namespace kestrova
