#include "viewer/renderer/RendererWidget.h"

#include "core/platform/Log.h"
#include "os/screenprofile/ScreenProfile.h"
#include "viewer/renderer/ScreenMonitor.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QScreen>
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

void RendererWidget::failNextContexts(int count) {
    contextsToFail = count;
}

RendererWidget::RendererWidget(QWidget* parent)
    : QOpenGLWidget(parent), renderer_(device_, [this] {
          // From any thread; the task is dropped if the widget has gone by the time it would run.
          QMetaObject::invokeMethod(
              this, [this] { drawPassNow(); }, Qt::QueuedConnection);
      }) {
    setFormat(surfaceFormat());
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
}

RendererWidget::~RendererWidget() {
    if (QOpenGLContext* current = context()) {
        // The base class destroys the context after this object is gone; its signal must not reach us.
        disconnect(current, nullptr, this, nullptr);
    }
    releaseDevice();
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

void RendererWidget::initializeGL() {
    // The context goes when the widget moves to another window; every GPU object goes with it.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { releaseDevice(); });
    auto failure = device_.initialise(*context(), givenProfile_ ? *givenProfile_ : screenProfileOf(*this));
    if (!failure && contextsToFail > 0) {
        --contextsToFail;
        device_.release();
        failure = "the graphics context was refused (a test)";
    }
    if (failure) {
        reportFailure(*failure);
        return;
    }
    failure_.clear();
    framebufferFresh_ = true;
    renderer_.deviceRestored();
    if (auto textures = device_.takeFailure()) {
        reportFailure(*textures);
    }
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
    // Qt makes a widget's context again when the widget changes windows; out and back in is the one way
    // to ask for a new one without a widget of its own.
    QWidget* parent = parentWidget();
    const QRect place = geometry();
    releaseDevice();
    setParent(nullptr);
    setParent(parent);
    setGeometry(place);
    lower();
    show();
    update();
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
    update();
}

void RendererWidget::releaseDevice() {
    if (!device_.available()) {
        return;
    }
    makeCurrent();
    device_.release();
    renderer_.deviceLost();
    doneCurrent();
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
        update();
    }
}

void RendererWidget::resizeGL(int, int) {
    framebufferFresh_ = true;
    renderer_.requestDraw();
}

void RendererWidget::paintGL() {
    const double ratio = devicePixelRatioF();
    // The toolkit makes a new framebuffer when the window's pixel ratio changes, too.
    const GLuint framebuffer = defaultFramebufferObject();
    const bool kept = !std::exchange(framebufferFresh_, false) && framebuffer == paintedFramebuffer_;
    paintedFramebuffer_ = framebuffer;
    renderer_.render(static_cast<int>(std::lround(width() * ratio)),
                     static_cast<int>(std::lround(height() * ratio)), kept);
}

} // namespace kestrova
