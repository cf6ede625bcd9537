#pragma once

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QSizeF>
#include <QString>

namespace kestrova {

// Our own icon set, drawn for this program and carried inside it as SVG. Each is a template: only its
// shape counts, and it is drawn in the colour asked for.
enum class Icon {
    warning,   // a filled triangle with an exclamation mark
    info,      // a filled circle with an i
    display,   // a display on a stand
    mark,      // the brand mark, also the tray icon
    gear,      // a cog: general settings
    checklist, // three ticked lines: the setup guide
    sliders,   // three sliders: advanced settings
};

namespace Icons {

QString resourcePath(Icon icon);

// The shape's own size in logical pixels.
QSizeF naturalSize(Icon icon);

// The icon tinted in colour, filling size (logical pixels) at the given device pixel ratio; a null
// pixmap when the file cannot be read.
QPixmap tinted(const QString& path, const QColor& colour, QSizeF size, qreal devicePixelRatio);
QPixmap tinted(Icon icon, const QColor& colour, QSizeF size, qreal devicePixelRatio);

// The pixels per logical pixel that a painter ends up at, whether it paints on a 2× screen or into a
// 2× screenshot (where the scale comes with the painter, not with the widget).
qreal pixelScale(const QPainter& painter);

} // namespace Icons

} // namespace kestrova
