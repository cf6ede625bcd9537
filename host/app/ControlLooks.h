#pragma once

#include "host/app/Icons.h"

#include <QColor>

namespace kestrova {

// A message banner's colours: a problem speaks in the problem colour with a warning triangle, anything
// else in steel with an information circle (its icon in sky).
struct BannerLook {
    Icon icon;
    QColor iconColour;
    QColor fill;    // 18 %
    QColor outline; // 60 %

    static BannerLook of(bool problem);
};

// A status pill in one palette colour: the dot in full, the capsule at 22 % and its outline at 55 %.
struct PillLook {
    QColor dot;
    QColor fill;
    QColor outline;
    QColor text;

    static PillLook of(const QColor& colour);
};

} // namespace kestrova
