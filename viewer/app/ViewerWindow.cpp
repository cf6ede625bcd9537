/*
 * Stacks the picture, the status page and the statistics overlay in one content widget and keeps
 * them fitted to it. A resize of that widget reaches eventFilter(), which lays the views out
 * again. The overlay does not appear as a widget of its own: whenever it is placed, shown or
 * hidden, its current look is painted into an image and handed to the renderer.
 */
#include "viewer/app/ViewerWindow.h"

#include "core/platform/Brand.h"
#include "viewer/renderer/RendererWidget.h"
#include "viewer/status/StatsOverlay.h"
#include "viewer/status/StatusView.h"

#include <QEvent>
#include <QImage>
#include <QPalette>

namespace kestrova {

ViewerWindow::ViewerWindow(RendererWidget* renderer, StatusView* status, StatsOverlay* overlay)
    : content_(new QWidget(this)), renderer_(renderer), status_(status), overlay_(overlay) {
    setWindowTitle(
        QString::fromUtf8(Brand::viewerApp.data(), static_cast<qsizetype>(Brand::viewerApp.size())));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(QRgb(Brand::Colour::navy)));
    setPalette(palette);
    setAutoFillBackground(true);
    content_->setPalette(palette);
    content_->setAutoFillBackground(true);
    setCentralWidget(content_);
    // From here the content widget owns the three views, and they are deleted with it.
    renderer_->setParent(content_);
    status_->setParent(content_);
    overlay_->setParent(content_);
    // The picture is a native window, which covers every non-native sibling: the status page is one too,
    // and the translucent overlay, which a native window could not show the picture through, is drawn by
    // the renderer from the widget's own painting.
    status_->setAttribute(Qt::WA_NativeWindow);
    // With this attribute the overlay can count as visible, and send show and hide events, without
    // appearing on the screen itself.
    overlay_->setAttribute(Qt::WA_DontShowOnScreen);
    overlay_->hide();
    status_->raise();
    overlay_->raise();
    content_->installEventFilter(this);
    overlay_->installEventFilter(this);
    layOut();
}

bool ViewerWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Resize) {
        layOut();
    }
    if (watched == overlay_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        showOverlay();
    }
    return QMainWindow::eventFilter(watched, event);
}

void ViewerWindow::layOut() {
    const QRect area = content_->rect();
    renderer_->setGeometry(area);
    status_->setGeometry(area);
    placeOverlay();
}

void ViewerWindow::placeOverlay() {
    const QSize size = overlay_->sizeHint();
    // Measured from the right edge: a 200 wide overlay in a 1280 wide content area starts at 1280
    // - 28 - 200 = 1052.
    overlay_->setGeometry(content_->width() - overlayInset - size.width(), overlayInset, size.width(),
                          size.height());
    showOverlay();
}

void ViewerWindow::showOverlay() {
    // A child also counts as invisible while its window is hidden; its later show event brings the
    // picture back through eventFilter().
    if (!overlay_->isVisible()) {
        renderer_->setOverlay(QImage(), QPoint());
        return;
    }
    const qreal ratio = renderer_->devicePixelRatioF();
    // The image is sized in device pixels: at a ratio of 2, a 200 by 100 overlay gets 400 by 200,
    // and the ratio set on it lets the widget paint in its usual coordinates.
    QImage image(overlay_->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised memory, and with DrawChildren alone the widget's window
    // background is not painted, so untouched pixels must start out transparent.
    image.fill(Qt::transparent);
    overlay_->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    renderer_->setOverlay(image, overlay_->geometry().topLeft() - renderer_->geometry().topLeft());
}

} // namespace kestrova
