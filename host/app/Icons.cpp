/*
 * Turns the built-in SVG shapes into pixmaps of a single colour. An Icon is mapped to its resource
 * path, the drawing is rendered into a transparent image at device resolution, and its coverage is
 * then filled with the colour asked for.
 */
#include "host/app/Icons.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

namespace kestrova::Icons {

QString resourcePath(Icon icon) {
    switch (icon) {
    case Icon::warning:
        return QStringLiteral(":/kestrova/icons/warning.svg");
    case Icon::info:
        return QStringLiteral(":/kestrova/icons/info.svg");
    case Icon::display:
        return QStringLiteral(":/kestrova/icons/display.svg");
    case Icon::mark:
        return QStringLiteral(":/kestrova/icons/mark.svg");
    case Icon::gear:
        return QStringLiteral(":/kestrova/icons/gear.svg");
    case Icon::checklist:
        return QStringLiteral(":/kestrova/icons/checklist.svg");
    case Icon::sliders:
        return QStringLiteral(":/kestrova/icons/sliders.svg");
    }
    // Only a value outside the enum gets here. With no default case, the compiler can warn about
    // an icon left out.
    return {};
}

QSizeF naturalSize(Icon icon) {
    QSvgRenderer renderer(resourcePath(icon));
    return renderer.isValid() ? QSizeF(renderer.viewBoxF().size()) : QSizeF();
}

QPixmap tinted(const QString& path, const QColor& colour, QSizeF size, qreal devicePixelRatio) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid() || size.isEmpty()) {
        return {};
    }
    // Rounded up so that a fraction does not cut the edge: 15 logical pixels at a ratio of 1.5
    // make 22.5, so 23.
    const QSize pixels(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // The drawing's own colours do not count, only its coverage.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    // Set only after painting: a painter on an image with a ratio works in logical units, and the
    // pixel-sized rectangles above would overshoot.
    image.setDevicePixelRatio(devicePixelRatio);
    return QPixmap::fromImage(image);
}

QPixmap tinted(Icon icon, const QColor& colour, QSizeF size, qreal devicePixelRatio) {
    return tinted(resourcePath(icon), colour, size, devicePixelRatio);
}

qreal pixelScale(const QPainter& painter) {
    const QTransform transform = painter.deviceTransform();
    // The length of a transformed horizontal unit, which a rotation leaves alone; a plain 2× scale
    // gives 2.
    const qreal transformScale =
        std::sqrt(transform.m11() * transform.m11() + transform.m12() * transform.m12());
    // The largest and not the product, as the transform may already contain the device's ratio.
    return std::max({qreal(1), painter.device()->devicePixelRatioF(), transformScale});
}

} // namespace kestrova::Icons
