#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace kestrova::test {

// Draws a widget as a 2× screenshot on a given background, the way the interface renderer does, and
// keeps it as a PNG under the build's "rendered" folder so a person can look at it.
QImage renderAt2x(QWidget& widget, const QColor& background);
void keep(const QImage& image, const QString& name);

// The colour of the pixel under a logical point of a 2× image.
QColor pixelAt(const QImage& image, QPointF logical);

} // namespace kestrova::test
