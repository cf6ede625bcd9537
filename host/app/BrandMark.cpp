/*
 * Measures an SVG once at construction, fixes the widget to that size, and on each paint draws it
 * tinted and centred. A file that cannot be parsed, or has an empty view box, is swapped for the
 * display icon there.
 */
#include "host/app/BrandMark.h"

#include "core/platform/Brand.h"
#include "host/app/Icons.h"
#include "host/app/Palette.h"
#include "host/app/QtText.h"

#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace kestrova {

BrandMark::BrandMark(double height, QWidget* parent)
    : BrandMark(height, Icons::resourcePath(Icon::mark), parent) {}

BrandMark::BrandMark(double height, QString markPath, QWidget* parent)
    : QWidget(parent), path_(std::move(markPath)) {
    const QSvgRenderer renderer(path_);
    fallback_ = !renderer.isValid() || renderer.viewBoxF().isEmpty();
    if (fallback_) {
        path_ = Icons::resourcePath(Icon::display);
        size_ = Icons::naturalSize(Icon::display);
    } else {
        const QSizeF shape = renderer.viewBoxF().size();
        // The check above keeps the divisor above zero; a 30 × 20 view box at height 24 gives a
        // width of 36.
        size_ = QSizeF(height * shape.width() / shape.height(), height);
    }
    // Rounded up to leave room for a fractional size; a width of 35.6 gets 36, and painting leaves
    // 0.2 on each side.
    setFixedSize(static_cast<int>(std::ceil(size_.width())), static_cast<int>(std::ceil(size_.height())));
    setAccessibleName(qtText(Brand::hostApp));
}

QSize BrandMark::sizeHint() const {
    return size();
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto pixmap = Icons::tinted(path_, Palette::sky(), size_, Icons::pixelScale(painter));
    painter.drawPixmap(QPointF((width() - size_.width()) / 2, (height() - size_.height()) / 2), pixmap);
}

} // namespace kestrova
