#pragma once

#include "viewer/renderer/GlRenderDevice.h"
#include "viewer/renderer/Renderer.h"

#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <cstdint>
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

    GlRenderDevice device_;
    Renderer renderer_;
    std::string failure_;
    std::optional<std::vector<std::uint8_t>> givenProfile_;
    // The framebuffer does not hold the last paint: new, resized, or of a new context.
    bool framebufferFresh_ = true;
    GLuint paintedFramebuffer_ = 0;
};

} // namespace kestrova
