/*
 * Paints a dot and one line of text inside a rounded outline, in shades taken from one colour.
 * sizeHint() and paintEvent() add up the same padding, dot and spacing constants, so a layout
 * change in one must be matched in the other. set() swaps the text and colour in place and keeps
 * the accessible name equal to the text.
 */
#include "host/app/StatusPill.h"

#include "host/app/BrandFonts.h"
#include "host/app/ControlLooks.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace kestrova {

StatusPill::StatusPill(QString text, QColor colour, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), colour_(std::move(colour)) {
    setFont(BrandFonts::text(textPixelSize, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

void StatusPill::set(const QString& text, const QColor& colour) {
    if (text == text_ && colour == colour_) {
        return;
    }
    // Compared before text_ is overwritten. Only a new text can change the size hint, so a new
    // colour costs a repaint but no new layout.
    const bool resized = text != text_;
    text_ = text;
    colour_ = colour;
    setAccessibleName(text_);
    if (resized) {
        updateGeometry();
    }
    update();
}

QSize StatusPill::sizeHint() const {
    const QFontMetrics metrics(font());
    const int content = std::max(dotSize, metrics.height());
    // A text 40 pixels wide gives 9 + 7 + 5 + 40 + 9 = 70 pixels.
    return {horizontalPadding + dotSize + spacing + metrics.horizontalAdvance(text_) + horizontalPadding,
            content + 2 * verticalPadding};
}

QSize StatusPill::minimumSizeHint() const {
    return sizeHint();
}

void StatusPill::paintEvent(QPaintEvent*) {
    const auto look = PillLook::of(colour_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so the capsule shrinks by half the outline, 0.25, to keep
    // the line inside the widget.
    const double inset = outlineWidth / 2;
    const QRectF capsule = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath shape;
    shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(shape, look.fill);
    painter.setPen(QPen(look.outline, outlineWidth));
    painter.drawPath(shape);

    // In a pill 70 pixels wide the text runs from 21 to 61; right to left, the dot starts at 54
    // and the text runs from 9 to 49.
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    const double dotX = rightToLeft ? width() - horizontalPadding - dotSize : horizontalPadding;
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.dot);
    painter.drawEllipse(QRectF(dotX, (height() - dotSize) / 2.0, dotSize, dotSize));

    const int textStart = horizontalPadding + dotSize + spacing;
    const QRect textRect =
        rightToLeft ? QRect(horizontalPadding, 0, width() - textStart - horizontalPadding, height())
                    : QRect(textStart, 0, width() - textStart - horizontalPadding, height());
    painter.setPen(look.text);
    painter.setFont(font());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, text_);
}

} // namespace kestrova
