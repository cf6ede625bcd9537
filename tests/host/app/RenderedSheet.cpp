#include "tests/host/app/RenderedSheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QLayout>

namespace kestrova::test {

QImage renderAt2x(QWidget& widget, const QColor& background) {
    widget.show();
    // Wrapping text settles its height over more than one layout pass.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (widget.layout() != nullptr) {
            widget.layout()->activate();
        }
        widget.adjustSize();
        // A window does not take a height for its width by itself.
        if (widget.hasHeightForWidth()) {
            widget.resize(widget.width(), widget.heightForWidth(widget.width()));
        }
    }
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void keep(const QImage& image, const QString& name) {
    const QDir folder(QStringLiteral(KESTROVA_RENDER_FOLDER));
    folder.mkpath(QStringLiteral("."));
    image.save(folder.filePath(name + QStringLiteral(".png")));
}

QColor pixelAt(const QImage& image, QPointF logical) {
    return image.pixelColor(static_cast<int>(logical.x() * 2), static_cast<int>(logical.y() * 2));
}

} // namespace kestrova::test
