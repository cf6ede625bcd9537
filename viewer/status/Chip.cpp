/*
 * Measures and paints one chip by hand, with its parts placed from left to right by one set of
 * constants. The size hint adds up the same widths that painting uses as offsets, so the two must
 * change together.
 */
#include "viewer/status/Chip.h"

#include "core/platform/Brand.h"
#include "viewer/status/StatusLook.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace kestrova {

namespace {

constexpr int chipHeight = 34;
constexpr int dotInset = 14;
constexpr int dotSize = 10;
constexpr int labelGap = 8;
constexpr int trailing = 16;
constexpr int labelSize = 16;

} // namespace

Chip::Chip(ChipContent content, QWidget* parent) : QWidget(parent), content_(std::move(content)) {
    setFont(StatusLook::text(labelSize));
    // Fixed both ways, so a layout keeps the chip at its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(content_.text);
}

QSize Chip::sizeHint() const {
    const int label = QFontMetrics(font()).horizontalAdvance(content_.text);
    // A label 100 wide gives 14 + 10 + 8 + 100 + 16 = 148.
    return {dotInset + dotSize + labelGap + label + trailing, chipHeight};
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The 1-pixel outline sits on the half pixel so that it stays one pixel wide.
    QPainterPath outline;
    // Half the height as radius turns both ends into half circles.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), chipHeight / 2.0, chipHeight / 2.0);
    painter.setPen(QPen(StatusLook::colour(Brand::Colour::steel), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);

    // Centred by height: (34 - 10) / 2 leaves 12 above and below.
    const QRectF dot(dotInset, (chipHeight - dotSize) / 2.0, dotSize, dotSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(StatusLook::colour(content_.colour));
    painter.drawEllipse(dot);

    painter.setPen(StatusLook::colour(Brand::Colour::cream));
    const QRect label(dotInset + dotSize + labelGap, 0, width() - (dotInset + dotSize + labelGap) - trailing,
                      chipHeight);
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, content_.text);
}

} // namespace kestrova
