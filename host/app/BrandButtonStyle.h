#pragma once

#include <QColor>

namespace kestrova {

// How a brand button looks: a prominent one is filled with the action colour, a destructive one speaks
// in the problem colour, any other is an outline. Prominent wins the fill and the outline over
// destructive; the label keeps the problem colour.
struct BrandButtonStyle {
    bool prominent = false;
    bool destructive = false;

    struct Look {
        QColor label;
        QColor fill; // transparent when the button is not filled
        QColor outline;
    };

    // Pressed, the whole button is drawn at 75 % opacity; disabled, at 40 %, so it reads as unavailable.
    Look look(bool pressed, bool enabled = true) const;

    static constexpr int labelPixelSize = 13;
    static constexpr int horizontalPadding = 14;
    static constexpr int verticalPadding = 7;
    static constexpr double cornerRadius = 9;
    static constexpr double pressedOpacity = 0.75;
    static constexpr double disabledOpacity = 0.4;
};

} // namespace kestrova
