#include "host/app/LinkButton.h"

#include "host/app/Palette.h"

#include <QPainter>
#include <QPen>

namespace kestrova {

LinkButton::LinkButton(const QString& title, const QFont& font, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
}

QSize LinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Room for the focus underline below the text.
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(isDown() ? Palette::withOpacity(Palette::sky(), 0.75) : Palette::sky());
    painter.drawText(rect().adjusted(0, 0, 0, -2), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        // A link has no chrome to ring, so the focused one is underlined.
        painter.setPen(QPen(Palette::withOpacity(Palette::sky(), 0.8), 1.0));
        painter.drawLine(QPointF(1, height() - 0.5), QPointF(width() - 1, height() - 0.5));
    }
}

} // namespace kestrova
