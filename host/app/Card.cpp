/*
 * Stacks a title and an inner column of items over a painted plate. The title sits in the outer
 * layout, so items added to content() stay below it.
 */
#include "host/app/Card.h"

#include "host/app/BrandFonts.h"
#include "host/app/Palette.h"
#include "host/app/TextLabel.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrova {

Card::Card(const QString& title, QWidget* parent) : QWidget(parent), content_(new QVBoxLayout) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    QFont font = BrandFonts::text(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    column->addWidget(textLabel(title.toUpper(), font, Palette::sky(), this));
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(spacing);
    // The inner layout was created without a parent; adding it here hands its ownership to the
    // outer one.
    column->addLayout(content_);
}

void Card::paintEvent(QPaintEvent*) {
    paintPlate(*this);
}

// Opens its own painter, so it must be called from that widget's paint event while no other
// painter is active on it.
void Card::paintPlate(QWidget& widget) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The quarter-pixel inset is half the 0.5 pen, which keeps the hairline inside the widget's
    // bounds.
    shape.addRoundedRect(QRectF(widget.rect()).adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius,
                         cornerRadius);
    painter.fillPath(shape, Palette::withOpacity(Palette::navy(), 0.55));
    painter.setPen(QPen(Palette::steel(), 0.5));
    painter.drawPath(shape);
}

} // namespace kestrova
