#pragma once

#include <QOpenGLFunctions_3_3_Core>
#include <array>
#include <optional>
#include <string>

namespace kestrova {

// The renderer's programs: the composed picture on the screen (quadVertex with frameFragment), the pointer
// (quadVertex with cursorFragment) and the tiles drawn into the composed picture (tileVertex with the
// variants of tileFragment).
struct GlPrograms {
    // How a tile variant takes the picture's colour to the screen.
    enum class Conversion { none = 0, curves = 1, table = 2 };
    static constexpr int tileVariants = 6;

    GLuint frame = 0;
    GLuint cursor = 0;
    std::array<GLuint, tileVariants> tiles{};

    // The tile variant that decodes the BC7 blocks itself (or reads them through the BC7 texture) and
    // converts colour as said.
    static std::size_t tileVariant(bool blocksDecoded, Conversion conversion) {
        return (blocksDecoded ? 3 : 0) + static_cast<std::size_t>(conversion);
    }

    // Compiles and links all of them from the carried sources, with the context current. On failure nothing
    // is left behind and the driver's log comes back.
    static std::optional<std::string> build(QOpenGLFunctions_3_3_Core& gl, GlPrograms& out);

    void release(QOpenGLFunctions_3_3_Core& gl);
};

} // namespace kestrova
