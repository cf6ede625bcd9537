#pragma once

#include <QOpenGLFunctions_3_3_Core>
#include <optional>
#include <string>

namespace kestrova {

// The renderer's two programs: the picture (quadVertex with frameFragment) and the pointer (quadVertex
// with cursorFragment).
struct GlPrograms {
    GLuint frame = 0;
    GLuint cursor = 0;

    // Compiles and links both from the carried sources, with the context current. On failure nothing is
    // left behind and the driver's log comes back.
    static std::optional<std::string> build(QOpenGLFunctions_3_3_Core& gl, GlPrograms& out);

    void release(QOpenGLFunctions_3_3_Core& gl);
};

} // namespace kestrova
