/*
 * Paints a frame around a child label that draws the code itself. The size hint adds the margins
 * to the label's own hint and a resize takes the same margins off again, so at the hinted size the
 * label gets just the room it asked for.
 */
#include "viewer/status/CodeBox.h"

#include "core/platform/Brand.h"
#include "viewer/status/StatusLook.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrova {

namespace {

constexpr int sideMargin = 64;
constexpr int topMargin = 28;
constexpr double border = 1.5;
constexpr double radius = 28;

} // namespace

CodeBox::CodeBox(QWidget* parent) : QWidget(parent), code_(new QLabel(this)) {
    // Without this the label could take the text for markup.
    code_->setTextFormat(Qt::PlainText);
    code_->setAlignment(Qt::AlignCenter);
    code_->setFont(StatusLook::text(150, QFont::DemiBold));
    QPalette palette = code_->palette();
    palette.setColor(QPalette::WindowText, StatusLook::colour(Brand::Colour::paper));
    code_->setPalette(palette);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CodeBox::setCode(const QString& code) {
    code_->setText(code);
    // The hint depends on the text, so a parent layout has to ask for it again.
    updateGeometry();
}

QSize CodeBox::sizeHint() const {
    const QSize label = code_->sizeHint();
    return {label.width() + 2 * sideMargin, label.height() + 2 * topMargin};
}

void CodeBox::resizeEvent(QResizeEvent*) {
    code_->setGeometry(rect().adjusted(sideMargin, topMargin, -sideMargin, -topMargin));
}

void CodeBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // The pen is centred on the path, so an inset of 0.75 keeps its outer half inside the widget.
    const double inset = border / 2;
    frame.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.setBrush(StatusLook::colour(Brand::Colour::navyRaised));
    painter.setPen(QPen(StatusLook::colour(Brand::Colour::steel), border));
    painter.drawPath(frame);
}

} // namespace kestrova
