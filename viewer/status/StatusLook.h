#pragma once

#include <QColor>
#include <QFont>
#include <cstdint>

// The viewer's colours and faces. Sizes are logical pixels, the layouts' points.
namespace kestrova::StatusLook {

// A brand colour (0xRRGGBB) with its own alpha.
QColor colour(std::uint32_t rgb, int alpha = 255);

// The interface's face: Inter, which has the Semi Bold weight the page asks for, else the default sans.
QFont text(int pixelSize, QFont::Weight weight = QFont::Normal);

// Digits of equal width, for figures that change while they are read. Qt 6.4 cannot ask a proportional
// face for its tabular figures, so this is the system's fixed-width face.
QFont figures(int pixelSize, QFont::Weight weight = QFont::Normal);

} // namespace kestrova::StatusLook
