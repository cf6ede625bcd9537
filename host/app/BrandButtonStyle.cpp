/*
 * Turns a button's two style flags and its momentary state into three colours ready to paint, all
 * faded by one shared opacity.
 */
#include "host/app/BrandButtonStyle.h"

#include "host/app/Palette.h"

namespace kestrova {

BrandButtonStyle::Look BrandButtonStyle::look(bool pressed, bool enabled) const {
    // Disabled is tested first, so a button disabled while held down is drawn at 0.4, not 0.75.
    const double opacity = !enabled ? disabledOpacity : pressed ? pressedOpacity : 1.0;
    const QColor& label = destructive ? Palette::problem() : Palette::paper();
    const QColor fill = prominent ? Palette::action() : QColor(Qt::transparent);
    const QColor& outline = prominent     ? Palette::action()
                            : destructive ? Palette::problem()
                                          : Palette::steelLight();
    return {Palette::withOpacity(label, opacity), Palette::withOpacity(fill, opacity),
            Palette::withOpacity(outline, opacity)};
}

} // namespace kestrova
