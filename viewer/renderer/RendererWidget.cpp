#include "viewer/renderer/RendererWidget.h"

#include "core/platform/Log.h"
#include "os/screenprofile/ScreenProfile.h"
#include "viewer/renderer/ScreenMonitor.h"

#include <QEvent>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLTextureBlitter>
#include <QPlatformSurfaceEvent>
#include <QScreen>
#include <QWindow>
#include <array>
#include <cmath>
#include <utility>

namespace kestrova {

namespace {

// The profile X colour managers set for the screen the widget is on, found by its head as the viewer
// finds it; on platforms other than X none, and the screen counts as sRGB.
std::vector<std::uint8_t> screenProfileOf(const QWidget& widget) {
    const QScreen* screen = widget.screen();
    if (screen == nullptr) {
        return {};
    }
    const auto monitor = ScreenMonitor::of(*screen);
    return monitor ? ScreenProfile::read(monitor->head) : std::vector<std::uint8_t>();
}

// Main thread only.
int contextsToFail = 0;

} // namespace

// The native window the picture is painted into; it paints when exposed or asked to.
class RendererWidget::Surface final : public QWindow {
public:
    explicit Surface(RendererWidget& owner) : owner_(owner) {
        setSurfaceType(QSurface::OpenGLSurface);
        setFormat(RendererWidget::surfaceFormat());
        // The pointer and its clicks go to the widgets, as over any other widget of the window: the
        // context menu and the shortcuts live there.
        setFlag(Qt::WindowTransparentForInput);
    }

protected:
    void exposeEvent(QExposeEvent*) override {
        if (isExposed()) {
            owner_.paintNow(true);
        }
    }

    bool event(QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) {
            owner_.paintNow();
            return true;
        }
        if (event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
            // The context cannot outlive the window it draws into unnoticed.
            owner_.dropContext();
        }
        return QWindow::event(event);
    }

private:
    RendererWidget& owner_;
};

void RendererWidget::failNextContexts(int count) {
    contextsToFail = count;
}

RendererWidget::RendererWidget(QWidget* parent)
    : QWidget(parent), renderer_(device_,
                                 [this] {
                                     // From any thread; the task is dropped if the widget has gone by the
                                     // time it would run.
                                     QMetaObject::invokeMethod(
                                         this, [this] { drawPassNow(); }, Qt::QueuedConnection);
                                 }),
      surface_(new Surface(*this)), container_(QWidget::createWindowContainer(surface_, this)) {
    // A native container puts the window into its own rather than into the top-level's, where it would
    // cover the widgets stacked above this one.
    container_->setAttribute(Qt::WA_NativeWindow);
    container_->setGeometry(rect());
}

RendererWidget::~RendererWidget() {
    dropContext();
    // The window goes with its container, before the members it reports to.
    delete container_;
}

QSurfaceFormat RendererWidget::surfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    return format;
}

bool RendererWidget::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange && context_ != nullptr) {
        // In another window the picture is made again on a new context, as after a lost one.
        dropContext();
        if (surface_->handle() != nullptr) {
            makeContext();
        }
        requestPaint();
    }
    return handled;
}

void RendererWidget::makeContext() {
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(surfaceFormat());
    if (!context_->create() || !context_->makeCurrent(surface_)) {
        reportFailure("the graphics context could not be made");
        return;
    }
    auto failure = device_.initialise(*context_, givenProfile_ ? *givenProfile_ : screenProfileOf(*this));
    if (!failure && contextsToFail > 0) {
        --contextsToFail;
        device_.release();
        failure = "the graphics context was refused (a test)";
    }
    if (failure) {
        context_->doneCurrent();
        reportFailure(*failure);
        return;
    }
    failure_.clear();
    blitter_ = std::make_unique<QOpenGLTextureBlitter>();
    blitter_->create();
    overlayChanged_ = true;
    renderer_.deviceRestored();
    if (auto textures = device_.takeFailure()) {
        reportFailure(*textures);
    }
    context_->doneCurrent();
}

void RendererWidget::dropContext() {
    if (context_ == nullptr) {
        return;
    }
    if (surface_->handle() != nullptr && context_->makeCurrent(surface_)) {
        if (device_.available()) {
            device_.release();
            renderer_.deviceLost();
        }
        if (overlayTexture_ != 0) {
            context_->functions()->glDeleteTextures(1, &overlayTexture_);
        }
        if (blitter_) {
            blitter_->destroy();
        }
        context_->doneCurrent();
    } else if (device_.available()) {
        // Without a surface to make it current on, the objects go with the context itself.
        renderer_.deviceLost();
    }
    overlayTexture_ = 0;
    blitter_.reset();
    context_.reset();
    bufferKept_ = false;
    bufferChecked_ = false;
}

void RendererWidget::reportFailure(const std::string& failure) {
    failure_ = failure;
    Log::line("Renderer: " + failure_);
    // Never from inside initialisation or a pass: the owner may have the context made again.
    QMetaObject::invokeMethod(
        this,
        [this, failure] {
            if (onFailed) {
                onFailed(failure);
            }
        },
        Qt::QueuedConnection);
}

void RendererWidget::retryOnNewContext() {
    dropContext();
    if (surface_->handle() != nullptr) {
        makeContext();
    }
    requestPaint();
}

void RendererWidget::setScreenProfile(std::vector<std::uint8_t> profile) {
    givenProfile_ = profile;
    if (profile != device_.screenProfile()) {
        renderer_.screenColourChanged();
    }
    const bool current = device_.available();
    if (current) {
        makeCurrent();
    }
    device_.setScreenProfile(std::move(profile));
    if (current) {
        doneCurrent();
    }
    requestPaint();
}

void RendererWidget::setOverlay(QImage image, QPoint place) {
    overlay_ = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    overlayPlace_ = place;
    overlayChanged_ = true;
    // Drawn over the picture, the old one goes only with a whole paint.
    wholeNext_ = true;
    requestPaint();
}

void RendererWidget::makeCurrent() {
    if (context_ != nullptr) {
        context_->makeCurrent(surface_);
    }
}

void RendererWidget::doneCurrent() {
    if (context_ != nullptr) {
        context_->doneCurrent();
    }
}

void RendererWidget::drawPassNow() {
    const bool current = device_.available();
    if (current) {
        makeCurrent();
    }
    renderer_.drawPass();
    if (current) {
        doneCurrent();
    }
    if (auto failure = device_.takeFailure()) {
        reportFailure(*failure);
    }
    // A pass that only took frames of nothing shown, or nothing, leaves the screen as it is.
    if (renderer_.paintWanted()) {
        requestPaint();
    }
}

void RendererWidget::requestPaint() {
    surface_->requestUpdate();
}

void RendererWidget::resizeEvent(QResizeEvent*) {
    container_->setGeometry(rect());
    renderer_.requestDraw();
}

void RendererWidget::paintNow(bool whole) {
    if (!surface_->isExposed()) {
        return;
    }
    if (context_ == nullptr) {
        makeContext();
    }
    if (context_ == nullptr || !context_->isValid() || !context_->makeCurrent(surface_)) {
        return;
    }
    if (!bufferChecked_ && device_.available()) {
        bufferChecked_ = true;
        // A software renderer copies its back buffer to the window and keeps it; a GPU's buffers are
        // swapped and hold older pictures. Where the buffer is kept, a paint draws only what changed.
        bufferKept_ = device_.decodesOnProcessor() && backBufferKept();
        Log::line(std::string("Renderer: ") +
                  (bufferKept_ ? "the window keeps its picture between paints, so only changes are drawn"
                               : "every paint draws the whole picture"));
        whole = true;
    }
    paintInto(whole || !bufferKept_);
    context_->swapBuffers(surface_);
    context_->doneCurrent();
    if (auto failure = device_.takeFailure()) {
        reportFailure(*failure);
    }
}

bool RendererWidget::backBufferKept() {
    QOpenGLFunctions& gl = *context_->functions();
    const auto fill = [&](float blue) {
        gl.glDisable(GL_SCISSOR_TEST);
        gl.glClearColor(0, 0, blue, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        context_->swapBuffers(surface_);
    };
    fill(1.0F / 255);
    fill(2.0F / 255);
    std::array<std::uint8_t, 4> pixel{};
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return gl.glGetError() == GL_NO_ERROR && pixel == std::array<std::uint8_t, 4>{0, 0, 2, 255};
}

void RendererWidget::paintInto(bool whole) {
    const double ratio = surface_->devicePixelRatio();
    const auto width = static_cast<int>(std::lround(surface_->width() * ratio));
    const auto height = static_cast<int>(std::lround(surface_->height() * ratio));
    QOpenGLFunctions& gl = *context_->functions();
    if (!device_.available()) {
        gl.glViewport(0, 0, width, height);
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    // A paint asked to be whole takes a pending whole paint with it.
    const bool wholeNow = std::exchange(wholeNext_, false) || whole;
    renderer_.render(width, height, !wholeNow && overlay_.isNull());
    if (overlay_.isNull() || !blitter_ || !blitter_->isCreated()) {
        return;
    }
    if (overlayTexture_ == 0) {
        gl.glGenTextures(1, &overlayTexture_);
        overlayChanged_ = true;
    }
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, overlayTexture_);
    if (std::exchange(overlayChanged_, false)) {
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, overlay_.width(), overlay_.height(), 0, GL_RGBA,
                        GL_UNSIGNED_BYTE, overlay_.constBits());
    }
    const QRectF target(overlayPlace_.x() * ratio, overlayPlace_.y() * ratio, overlay_.width(),
                        overlay_.height());
    gl.glViewport(0, 0, width, height);
    // The image is premultiplied, as the toolkit composes its widgets.
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    blitter_->bind();
    blitter_->blit(overlayTexture_,
                   QOpenGLTextureBlitter::targetTransform(target, QRect(0, 0, width, height)),
                   QOpenGLTextureBlitter::OriginTopLeft);
    blitter_->release();
    gl.glDisable(GL_BLEND);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

QImage RendererWidget::grabFramebuffer() {
    if (context_ == nullptr || !context_->isValid() || surface_->handle() == nullptr ||
        !context_->makeCurrent(surface_)) {
        return {};
    }
    paintInto(true);
    const double ratio = surface_->devicePixelRatio();
    const auto width = static_cast<int>(std::lround(surface_->width() * ratio));
    const auto height = static_cast<int>(std::lround(surface_->height() * ratio));
    QImage image(width, height, QImage::Format_RGBA8888);
    QOpenGLFunctions& gl = *context_->functions();
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    context_->doneCurrent();
    // Read bottom row first; the picture on the screen has no alpha.
    return image.mirrored().convertToFormat(QImage::Format_RGBX8888);
}

} // namespace kestrova
