#pragma once

#include <QString>

namespace kestrova {

// A tooltip that shows its text exactly as written. Qt renders a tooltip as rich text whenever the text
// looks like markup, so text that may hold a peer's "<b>" or "<img>" is escaped and marked as rich
// text: the markup then only ever spells out the characters.
QString plainToolTip(const QString& text);

} // namespace kestrova
