#pragma once

#include "viewer/renderer/GlRenderDevice.h"
#include "viewer/renderer/Renderer.h"

#include <QImage>
#include <QPoint>
#include <QSurfaceFormat>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QOpenGLContext;
class QOpenGLTextureBlitter;
class QWindow;

namespace kestrova {

// The view the picture is drawn into: a native window of its own with its own OpenGL context inside the
// widget, so that a paint goes straight into the window's buffer and on to the screen. (A render-to-
// texture widget is composed into its window by the toolkit, two full-window quads a paint, which a
// software renderer pays for in full whatever changed.) Being native, it covers every non-native sibling:
// the widgets meant to show above it must be native too, and a translucent one over the picture is drawn
// by the view itself (setOverlay).
//
// Draw passes (taking pending frames, uploading, handing buffers back, reporting ids) run as main-thread
// tasks of their own with the context made current here, and only painting happens when the window is
// exposed or asks for an update: a hidden or minimised window gets neither, yet must acknowledge every
// frame, or the host would pile full frames up waiting for acknowledgements.
class RendererWidget final : public QWidget {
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

    // Main thread: where BC7 blocks are decoded from the next context on (by the renderer unless set).
    void setBlockDecoding(GlRenderDevice::BlockDecoding decoding) { device_.setBlockDecoding(decoding); }
    bool decodesOnProcessor() const { return device_.decodesOnProcessor(); }

    // Main thread: what a scheduled draw does, at once.
    void drawPassNow();

    // Main thread: paints at once and puts the picture on the screen, when the window is exposed. A paint
    // redraws only what changed since the last one where the window's buffer is known to keep what was
    // painted into it; `whole`: everything.
    void paintNow(bool whole = false);

    // Whether the window's buffer has been seen to keep what was painted into it across a swap (so far
    // looked for under software renderers only, where a whole-window paint costs the most).
    bool bufferKept() const { return bufferKept_; }

    // Main thread: an image (premultiplied or not) drawn over the picture with its alpha, its top-left
    // corner at `place` in the widget's coordinates; a null image draws none.
    void setOverlay(QImage image, QPoint place);

    // The context once the window was first exposed; null before, and between a retry and the next.
    QOpenGLContext* context() const { return context_.get(); }
    // Whether the context exists and the renderer could use it.
    bool isValid() const { return context_ != nullptr && device_.available(); }
    // Main thread: the picture as a paint makes it now (the pointer and the overlay included), read back.
    QImage grabFramebuffer();
    void makeCurrent();
    void doneCurrent();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Surface;

    void makeContext();
    // Releases the device's objects and the context; the picture comes back with the next context.
    void dropContext();
    void reportFailure(const std::string& failure);
    void requestPaint();
    // With the context current: the picture, the pointer and the overlay into the back buffer; only what
    // changed unless `whole` (the overlay is drawn over everything, so with one the paint is whole).
    void paintInto(bool whole);
    // With the context current, once a context: whether the back buffer still holds what was painted into
    // it two swaps ago. Two near-black colours go to the screen for a swap each.
    bool backBufferKept();

    GlRenderDevice device_;
    Renderer renderer_;
    Surface* surface_;
    QWidget* container_;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOpenGLTextureBlitter> blitter_;
    std::string failure_;
    std::optional<std::vector<std::uint8_t>> givenProfile_;
    QImage overlay_;
    QPoint overlayPlace_;
    unsigned overlayTexture_ = 0;
    bool overlayChanged_ = false;
    bool bufferKept_ = false;
    bool bufferChecked_ = false; // for the context in use
    bool wholeNext_ = false;
};

} // namespace kestrova
