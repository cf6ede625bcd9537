/*
 * Draws a hairline by fixing the widget to one pixel across, letting it stretch along its length,
 * and painting half of that pixel.
 */
#include "host/app/Rule.h"

#include "host/app/Palette.h"

#include <QPainter>

namespace kestrova {

Rule::Rule(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), orientation_(orientation) {
    // One logical pixel of room; the line takes half of it.
    if (orientation_ == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void Rule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // QRectF keeps the fraction; an integer QRect would cut 0.5 to 0 and paint nothing.
    const QRectF line =
        orientation_ == Qt::Horizontal ? QRectF(0, 0, width(), thickness) : QRectF(0, 0, thickness, height());
    painter.fillRect(line, Palette::steel());
}

} // namespace kestrova
