/*
 * Tries the renderer's needs on a short-lived context in the renderer's own surface format, step
 * by step, and returns the first failure's text.
 */
#include "viewer/renderer/GlProbe.h"

#include "viewer/renderer/GlPrograms.h"
#include "viewer/renderer/OpenGlRequirement.h"
#include "viewer/renderer/RendererWidget.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

namespace kestrova::GlProbe {

std::optional<std::string> run() {
    QOffscreenSurface surface;
    surface.setFormat(RendererWidget::surfaceFormat());
    surface.create();
    QOpenGLContext context;
    context.setFormat(RendererWidget::surfaceFormat());
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) {
        return OpenGlRequirement::missingText();
    }
    // The format actually granted, which may differ from the one asked for.
    const QSurfaceFormat format = context.format();
    auto failure = OpenGlRequirement::shortfall(format.majorVersion(), format.minorVersion(),
                                                context.hasExtension("GL_ARB_texture_compression_bptc"));
    QOpenGLFunctions_3_3_Core gl;
    if (!failure && !gl.initializeOpenGLFunctions()) {
        failure = OpenGlRequirement::missingText();
    }
    if (!failure) {
        GlPrograms programs;
        failure = GlPrograms::build(gl, programs);
        // Must come before doneCurrent, since deleting programs needs the current context. After a
        // failed build `programs` is untouched.
        programs.release(gl);
    }
    context.doneCurrent();
    return failure;
}

} // namespace kestrova::GlProbe
