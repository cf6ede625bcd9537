/*
 * Draws one sidebar row by hand and keeps the base button's text, font and accessible name in step
 * with the row it shows. The constructor and setRow() both copy these from row_, so sizeHint() and
 * paintEvent() can measure and draw with the same font and text. Painting goes from back to front:
 * selection background, icon, title, focus ring, then dot.
 */
#include "host/app/SidebarButton.h"

#include "host/app/BrandFonts.h"
#include "host/app/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrova {

namespace {
constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 7;
constexpr int iconFrame = 18;
constexpr int gap = 9;
constexpr double dotSize = 7;
} // namespace

SidebarButton::SidebarButton(SidebarRow row, QWidget* parent)
    : QAbstractButton(parent), row_(std::move(row)) {
    setText(row_.title);
    setFont(BrandFonts::text(13, row_.selected ? QFont::DemiBold : QFont::Normal));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(row_.title);
}

void SidebarButton::setRow(SidebarRow row) {
    // An equal row changes nothing on the screen, so it costs no repaint.
    if (row == row_) {
        return;
    }
    row_ = std::move(row);
    setText(row_.title);
    setFont(BrandFonts::text(13, row_.selected ? QFont::DemiBold : QFont::Normal));
    setAccessibleName(row_.title);
    update();
}

QSize SidebarButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The fixed part of the width is 10 * 2 + 18 + 9 = 47 pixels. The height is at least 18 + 14 =
    // 32, however small the font.
    return {horizontalPadding * 2 + iconFrame + gap + metrics.horizontalAdvance(text()),
            std::max(metrics.height(), iconFrame) + 2 * verticalPadding};
}

void SidebarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (row_.selected) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, Palette::steel());
    }
    const QColor colour = row_.selected ? Palette::paper() : Palette::mist();
    const QRectF inner =
        QRectF(rect()).adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    const QSizeF natural = Icons::naturalSize(row_.icon);
    // Fits the icon into 15 by 15 with its proportions kept: 30 by 20 gives min(0.5, 0.75) = 0.5,
    // so 15 by 10. An empty size takes 1, which avoids a division by zero.
    const double scale = natural.isEmpty() ? 1 : std::min(15.0 / natural.width(), 15.0 / natural.height());
    const QSizeF iconSize = natural * scale;
    // Centred in the 18 pixel frame, so titles start at the same place whatever the icon's width.
    const QPointF iconAt(inner.left() + (iconFrame - iconSize.width()) / 2,
                         inner.center().y() - iconSize.height() / 2);
    painter.drawPixmap(iconAt, Icons::tinted(row_.icon, colour, iconSize, Icons::pixelScale(painter)));

    painter.setFont(font());
    painter.setPen(colour);
    const QRectF textArea(inner.left() + iconFrame + gap, inner.top(), inner.width() - iconFrame - gap,
                          inner.height());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());

    if (hasFocus()) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        painter.setPen(QPen(Palette::withOpacity(Palette::sky(), 0.8), 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(ring);
    }

    if (row_.dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::caution());
        painter.drawEllipse(
            QRectF(inner.right() - dotSize, inner.center().y() - dotSize / 2, dotSize, dotSize));
    }
}

} // namespace kestrova
