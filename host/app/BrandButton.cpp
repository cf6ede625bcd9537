/*
 * Paints a push button by hand on top of Qt's abstract button, which supplies the click, key and
 * focus handling. The style turns the pressed and enabled states into colours at each paint, so no
 * look is stored.
 */
#include "host/app/BrandButton.h"

#include "host/app/BrandFonts.h"
#include "host/app/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrova {

BrandButton::BrandButton(const QString& title, BrandButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
    setText(title);
    setFont(BrandFonts::text(BrandButtonStyle::labelPixelSize, QFont::Medium));
    // Takes whatever width the layout offers but keeps the height from sizeHint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize BrandButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * BrandButtonStyle::horizontalPadding,
            metrics.height() + 2 * BrandButtonStyle::verticalPadding};
}

QSize BrandButton::minimumSizeHint() const {
    // The same as the preferred size, so a layout does not squeeze the button until its title is
    // cut; a fixed width set by the owner still wins.
    return sizeHint();
}

void BrandButton::paintEvent(QPaintEvent*) {
    const auto look = style_.look(isDown(), isEnabled());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1-pixel outline lies inside the widget, centred on the half pixel.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, BrandButtonStyle::cornerRadius, BrandButtonStyle::cornerRadius);
    painter.fillPath(path, look.fill);
    painter.setPen(QPen(look.outline, 1.0));
    painter.drawPath(path);
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        // Keyboard users need to see where they are; a ring just inside the outline keeps the look intact.
        QPainterPath ring;
        // Moved in by 1.5, the ring's line covers 1.5 to 2.5 from the edge while the outline
        // covers 0 to 1, leaving a gap between them. The radius shrinks by the same 1.5 to keep
        // the corners concentric.
        ring.addRoundedRect(shape.adjusted(1.5, 1.5, -1.5, -1.5), BrandButtonStyle::cornerRadius - 1.5,
                            BrandButtonStyle::cornerRadius - 1.5);
        painter.setPen(QPen(Palette::withOpacity(Palette::sky(), 0.8), 1.0));
        painter.drawPath(ring);
    }
    // The label comes last, as the fill would cover it.
    painter.setPen(look.label);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace kestrova
