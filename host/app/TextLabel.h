#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

namespace kestrova {

// A label that shows its text as plain text (never rich text, whatever a peer sent) in a font and colour;
// wrapping ones take as many lines as the text needs and are never cut short.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent,
                  bool wrap = false);

} // namespace kestrova
