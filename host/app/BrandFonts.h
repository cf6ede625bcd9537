#pragma once

#include <QFont>

namespace kestrova::BrandFonts {

// The interface's text face at a size in logical pixels (the layouts' points): Inter, which has the
// Medium and Semi Bold weights the layouts ask for, else the default sans.
QFont text(int pixelSize, QFont::Weight weight = QFont::Normal);

// Digits of equal width, for codes the user types.
QFont monospacedDigits(int pixelSize, QFont::Weight weight = QFont::Normal);

// Whether the brand face is installed (the fallback otherwise).
bool hasBrandFace();

} // namespace kestrova::BrandFonts
