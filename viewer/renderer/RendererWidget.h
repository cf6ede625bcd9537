#pragma once

#include "viewer/renderer/GlRenderDevice.h"
#include "viewer/renderer/Renderer.h"

#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// The view the picture is drawn into. Draw passes (taking pending frames, uploading, handing buffers back,
// reporting ids) run as main-thread tasks of their own with the context made current here, and only
// painting happens in paintGL: a hidden or minimised window gets no paint events, yet must acknowledge
// every frame, or the host would pile full frames up waiting for acknowledgements. The framebuffer keeps
// what was painted between paints, so a paint draws only what changed.
class RendererWidget final : public QOpenGLWidget {
public:
    explicit RendererWidget(QWidget* parent = nullptr);
    ~RendererWidget() override;

    RendererWidget(const RendererWidget&) = delete;
    RendererWidget& operator=(const RendererWidget&) = delete;

    // What the renderer asks of its context: OpenGL 3.3 core. Make it the application's default before the
    // application object exists, so that every context of the process agrees.
    static QSurfaceFormat surfaceFormat();

    Renderer& renderer() { return renderer_; }

    // Why the context could not be used; empty while it works or before it exists.
    const std::string& failure() const { return failure_; }

    // Main thread, from the event loop: the widget cannot draw, because its context could not be used or
    // a texture the picture needs could not be made. Frames are still taken and acknowledged meanwhile.
    std::function<void(const std::string& failure)> onFailed;

    // Main thread: gives up the context and has a new one made (initialisation runs again, and the
    // picture is made again from the tiles kept).
    void retryOnNewContext();

    // A hook for tests of what follows a failure: the next `count` contexts count as unusable, as if
    // the device had refused them.
    static void failNextContexts(int count);

    // Main thread: the profile of the screen the widget is on now (empty: sRGB). Until the first call the
    // widget reads the profile of its screen itself when its context is made.
    void setScreenProfile(std::vector<std::uint8_t> profile);
    const std::vector<std::uint8_t>& screenProfile() const { return device_.screenProfile(); }

    // Main thread: what a scheduled draw does, at once.
    void drawPassNow();

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

private:
    void releaseDevice();
    void reportFailure(const std::string& failure);

    GlRenderDevice device_;
    Renderer renderer_;
    std::string failure_;
    std::optional<std::vector<std::uint8_t>> givenProfile_;
    // The framebuffer does not hold the last paint: new, resized, or of a new context.
    bool framebufferFresh_ = true;
    GLuint paintedFramebuffer_ = 0;
};

} // namespace kestrova
