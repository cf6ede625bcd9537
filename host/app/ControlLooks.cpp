/*
 * Derives a banner's or pill's fill and outline from one base colour by varying only the opacity,
 * so both keep its hue.
 */
#include "host/app/ControlLooks.h"

#include "host/app/Palette.h"

namespace kestrova {

BannerLook BannerLook::of(bool problem) {
    const QColor& base = problem ? Palette::problem() : Palette::steel();
    return {problem ? Icon::warning : Icon::info, problem ? Palette::problem() : Palette::sky(),
            Palette::withOpacity(base, 0.18), Palette::withOpacity(base, 0.6)};
}

PillLook PillLook::of(const QColor& colour) {
    // The text stays cream whatever colour is passed.
    return {colour, Palette::withOpacity(colour, 0.22), Palette::withOpacity(colour, 0.55), Palette::cream()};
}

} // namespace kestrova
