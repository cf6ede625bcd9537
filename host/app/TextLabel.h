#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

namespace kestrova {

// A label that shows its text as plain text (never rich text, whatever a peer sent) in a font and colour;
// wrapping ones take as many lines as the text needs and are never cut short.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent,
                  bool wrap = false);

// A one-line label cut short with "…" at maxWidth pixels, so a long peer name cannot widen a fixed
// layout; the whole text stays in the tooltip.
QLabel* elidedLabel(const QString& text, const QFont& font, const QColor& colour, int maxWidth,
                    QWidget* parent);

// Gives a label made by elidedLabel() a new text, cut short the same way; nothing happens when the text
// is the one it already shows.
void setElidedText(QLabel* label, const QString& text, int maxWidth);

// Gives a label a new text when it differs, so an unchanged text costs no new layout.
void setLabelText(QLabel* label, const QString& text);

} // namespace kestrova
