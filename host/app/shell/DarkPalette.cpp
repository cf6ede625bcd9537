/*
 * Maps the brand colours onto Qt's palette roles. The general colours are set first and the
 * disabled ones last, and that order matters.
 */
#include "host/app/shell/DarkPalette.h"

#include "host/app/Palette.h"

namespace kestrova {

QPalette darkPalette() {
    QPalette colours;
    colours.setColor(QPalette::Window, Palette::navy());
    colours.setColor(QPalette::WindowText, Palette::cream());
    colours.setColor(QPalette::Base, Palette::navyRaised());
    colours.setColor(QPalette::AlternateBase, Palette::navy());
    colours.setColor(QPalette::Text, Palette::cream());
    colours.setColor(QPalette::PlaceholderText, Palette::steelLight());
    colours.setColor(QPalette::Button, Palette::navyRaised());
    colours.setColor(QPalette::ButtonText, Palette::cream());
    colours.setColor(QPalette::ToolTipBase, Palette::navyRaised());
    colours.setColor(QPalette::ToolTipText, Palette::cream());
    colours.setColor(QPalette::Highlight, Palette::action());
    colours.setColor(QPalette::HighlightedText, Palette::paper());
    colours.setColor(QPalette::Link, Palette::sky());
    // setColor() without a group writes the active, inactive and disabled groups alike, so these
    // overrides must follow the general calls or they would be overwritten. Roles not listed here
    // look the same when disabled.
    colours.setColor(QPalette::Disabled, QPalette::WindowText, Palette::steel());
    colours.setColor(QPalette::Disabled, QPalette::Text, Palette::steel());
    colours.setColor(QPalette::Disabled, QPalette::ButtonText, Palette::steel());
    return colours;
}

} // namespace kestrova
