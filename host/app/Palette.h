#pragma once

#include <QColor>

namespace kestrova::Palette {

// The brand's twelve colours (the values of Brand::Colour, opaque sRGB), made once on first use.
const QColor& navy();
const QColor& navyRaised();
const QColor& steel();
const QColor& steelLight();
const QColor& sky();
const QColor& mist();
const QColor& cream();
const QColor& paper();
const QColor& action();
const QColor& good();
const QColor& caution();
const QColor& problem();

// A palette colour at an opacity from 0 to 1, as its own alpha (18 % → 46), so a fill and its outline
// can each carry theirs.
QColor withOpacity(const QColor& colour, double opacity);

} // namespace kestrova::Palette
