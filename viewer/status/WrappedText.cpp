/*
 * Measures and paints wrapped text with one shared routine, layOutLines(), so the height reported
 * for a width is the height the painted lines take. Each call lays the text out anew from the
 * stored text and the widget's font; no layout is cached that could go stale.
 */
#include "viewer/status/WrappedText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace kestrova {

namespace {

QTextOption centredWrapping() {
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Lays the text out in lines of `width`; gives the height they take.
qreal layOutLines(QTextLayout& layout, qreal width) {
    layout.setTextOption(centredWrapping());
    layout.beginLayout();
    qreal height = 0;
    // createLine() gives an invalid line once the text is used up. Each line starts at the height
    // reached by those before it.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

} // namespace

WrappedText::WrappedText(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappedText::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    // A new text can change the size hint, so any layout around the widget is told as well as the
    // widget repainted.
    updateGeometry();
    update();
}

void WrappedText::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

int WrappedText::heightForWidth(int width) const {
    QTextLayout layout(text_, font());
    // Rounded up: 52.3 must give 53, or the last line would lose its lower edge.
    return static_cast<int>(std::ceil(layOutLines(layout, width)));
}

QSize WrappedText::sizeHint() const {
    const int width = QFontMetrics(font()).horizontalAdvance(text_);
    return {width, heightForWidth(width)};
}

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(colour_);
    QTextLayout layout(text_, font());
    layOutLines(layout, width());
    layout.draw(&painter, QPointF(0, 0));
}

} // namespace kestrova
