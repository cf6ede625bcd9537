#pragma once

#include <QOpenGLFunctions_3_3_Core>
#include <optional>
#include <string>

namespace kestrova {

// The renderer's three programs: the composed picture on the screen (quadVertex with frameFragment), the
// pointer (quadVertex with cursorFragment) and the tiles drawn into the composed picture (tileVertex with
// tileFragment).
struct GlPrograms {
    GLuint frame = 0;
    GLuint cursor = 0;
    GLuint tiles = 0;

    // Compiles and links all three from the carried sources, with the context current. On failure nothing is
    // left behind and the driver's log comes back.
    static std::optional<std::string> build(QOpenGLFunctions_3_3_Core& gl, GlPrograms& out);

    void release(QOpenGLFunctions_3_3_Core& gl);
};

} // namespace kestrova
