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
    // Where a tile variant reads a tile's colour: as the mask says, exact pixels or the BC7 blocks, the
    // blocks read through the BC7 texture or decoded in the shader; or always the pixels bound in the exact
    // texture's place.
    enum class Source { blocksTexture = 0, blocksDecoded = 1, pixels = 2 };
    // How a tile variant takes the picture's colour to the screen.
    enum class Conversion { none = 0, curves = 1, table = 2 };
    static constexpr int tileVariants = 9;

    GLuint frame = 0;
    GLuint cursor = 0;
    std::array<GLuint, tileVariants> tiles{};

    static std::size_t tileVariant(Source source, Conversion conversion) {
        return 3 * static_cast<std::size_t>(source) + static_cast<std::size_t>(conversion);
    }

    // Compiles and links all of them from the carried sources, with the context current. On failure nothing
    // is left behind and the driver's log comes back.
    static std::optional<std::string> build(QOpenGLFunctions_3_3_Core& gl, GlPrograms& out);

    void release(QOpenGLFunctions_3_3_Core& gl);
};

} // namespace kestrova
