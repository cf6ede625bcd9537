/*
 * Turns the brand's packed colour numbers into QColor values for painting. Each named colour is
 * converted by fromBrand() on first use, kept in a function's static and handed out by reference.
 * withOpacity() works on a copy, so the shared colours stay as they are.
 */
#include "host/app/Palette.h"

#include "core/platform/Brand.h"

#include <algorithm>
#include <cmath>

namespace kestrova::Palette {

namespace {

// fromRgbF() expects parts from 0 to 1, so this relies on components() giving fractions and not
// bytes.
QColor fromBrand(std::uint32_t rgb) {
    const auto parts = Brand::Colour::components(rgb);
    return QColor::fromRgbF(static_cast<float>(parts.red), static_cast<float>(parts.green),
                            static_cast<float>(parts.blue));
}

} // namespace

const QColor& navy() {
    // Built on the first call, so the colour does not depend on the order in which globals are
    // initialised.
    static const QColor colour = fromBrand(Brand::Colour::navy);
    return colour;
}

const QColor& navyRaised() {
    static const QColor colour = fromBrand(Brand::Colour::navyRaised);
    return colour;
}

const QColor& steel() {
    static const QColor colour = fromBrand(Brand::Colour::steel);
    return colour;
}

const QColor& steelLight() {
    static const QColor colour = fromBrand(Brand::Colour::steelLight);
    return colour;
}

const QColor& sky() {
    static const QColor colour = fromBrand(Brand::Colour::sky);
    return colour;
}

const QColor& mist() {
    static const QColor colour = fromBrand(Brand::Colour::mist);
    return colour;
}

const QColor& cream() {
    static const QColor colour = fromBrand(Brand::Colour::cream);
    return colour;
}

const QColor& paper() {
    static const QColor colour = fromBrand(Brand::Colour::paper);
    return colour;
}

const QColor& action() {
    static const QColor colour = fromBrand(Brand::Colour::action);
    return colour;
}

const QColor& good() {
    static const QColor colour = fromBrand(Brand::Colour::good);
    return colour;
}

const QColor& caution() {
    static const QColor colour = fromBrand(Brand::Colour::caution);
    return colour;
}

const QColor& problem() {
    static const QColor colour = fromBrand(Brand::Colour::problem);
    return colour;
}

// Scales the alpha the colour already has: 0.5 turns 255 into 128 and 128 into 64. Opacities
// outside 0 to 1 are clamped.
QColor withOpacity(const QColor& colour, double opacity) {
    QColor result = colour;
    result.setAlpha(static_cast<int>(std::lround(std::clamp(opacity, 0.0, 1.0) * colour.alpha())));
    return result;
}

} // namespace kestrova::Palette
