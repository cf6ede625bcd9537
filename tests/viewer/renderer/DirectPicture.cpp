/*
 * Draws a stream's picture with plain OpenGL, apart from the renderer's own drawing path, and
 * returns the pixels as an image. Tiles are uploaded into one BC7 texture and, where needed, one
 * uncompressed texture, while a mask with an entry for each tile records which of the two holds
 * its latest content. One quad then samples them through the screen's colour conversion into an
 * offscreen framebuffer, which is read back. The placement, the vertex shader and the colour table
 * come from the viewer's code; the fragment shader is separate.
 */
#include "tests/viewer/renderer/DirectPicture.h"

#include "viewer/decoding/TileGrid.h"
#include "viewer/renderer/ColourTable.h"
#include "viewer/renderer/PictureFit.h"
#include "viewer/renderer/Renderer.h"
#include "viewer/renderer/RendererWidget.h"
#include "viewer/renderer/ShaderSources.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrova::test {

namespace {

constexpr int tileSide = 64;

// Throws with the driver's log when the source doesn't compile, so a broken shader ends the test
// with its reason instead of giving a blank picture.
GLuint compile(QOpenGLFunctions_3_3_Core& gl, GLenum stage, const char* source) {
    const GLuint shader = gl.glCreateShader(stage);
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint compiled = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        char log[2048] = {};
        gl.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        throw std::runtime_error(std::string("reference shader: ") + log);
    }
    return shader;
}

// Leaves the new texture bound to its target on the active unit; callers rely on that and upload
// straight after. The level range is pinned to 0 because that is the one level they fill.
GLuint texture(QOpenGLFunctions_3_3_Core& gl, GLenum target, GLint filter) {
    GLuint made = 0;
    gl.glGenTextures(1, &made);
    gl.glBindTexture(target, made);
    gl.glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    gl.glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
    gl.glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    return made;
}

} // namespace

// Each tile index must be below the grid's total, since it both indexes the mask and places the
// upload. Throws when no context can be made.
QImage directPicture(const StreamConfig& config, const std::vector<TileSet>& sets,
                     std::span<const std::uint8_t> screenProfile, int drawableWidth, int drawableHeight) {
    QOpenGLContext context;
    context.setFormat(RendererWidget::surfaceFormat());
    QOffscreenSurface surface;
    surface.setFormat(RendererWidget::surfaceFormat());
    surface.create();
    if (!context.create() || !context.makeCurrent(&surface)) {
        throw std::runtime_error("no reference context");
    }
    // The functions can be resolved only once the context is current.
    QOpenGLFunctions_3_3_Core gl;
    gl.initializeOpenGLFunctions();

    const TileGrid grid = TileGrid::of(config);
    // Textures span whole tiles, so they can be larger than the picture: 1920 × 1080 makes 30 × 17
    // tiles, a texture of 1920 × 1088.
    const int width = grid.tilesX * tileSide;
    const int height = grid.tilesY * tileSide;

    // BC7 picture, black blocks to start with.
    const GLuint picture = texture(gl, GL_TEXTURE_2D, GL_NEAREST);
    std::vector<std::uint8_t> black(static_cast<std::size_t>(width / 4) * (height / 4) * 16, 0);
    for (std::size_t at = 0; at < black.size(); at += 16) {
        // The lowest set bit of a BC7 block's first byte names its mode. 0x40 selects mode 6,
        // whose zero endpoints decode to black; a block of zeros alone would have no valid mode.
        black[at] = 0x40;
    }
    gl.glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_BPTC_UNORM, width, height, 0,
                              static_cast<GLsizei>(black.size()), black.data());
    // Stays 0 until a set that isn't BC7 arrives; the unit bindings and the clean-up below both
    // test for that.
    GLuint exact = 0;
    std::vector<std::uint8_t> mask(grid.total(), 0);
    for (const TileSet& set : sets) {
        const bool bc7 = set.format == TileFormat::bc7;
        if (!bc7 && exact == 0) {
            exact = texture(gl, GL_TEXTURE_2D, GL_NEAREST);
            const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(width) * height * 4, 0);
            gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                            zeros.data());
        }
        gl.glBindTexture(GL_TEXTURE_2D, bc7 ? picture : exact);
        for (std::size_t k = 0; k < set.tiles.size(); ++k) {
            const std::uint32_t tile = set.tiles[k];
            // Tiles are numbered row by row: in a grid 30 wide, tile 100 is column 10 of row 3, so
            // its corner is at x 640, y 192.
            const auto x = static_cast<GLint>(tile % static_cast<std::uint32_t>(grid.tilesX)) * tileSide;
            const auto y = static_cast<GLint>(tile / static_cast<std::uint32_t>(grid.tilesX)) * tileSide;
            if (bc7) {
                gl.glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, x, y, tileSide, tileSide,
                                             GL_COMPRESSED_RGBA_BPTC_UNORM, set.format.bytes,
                                             set.pixels[k].data());
            } else {
                gl.glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, tileSide, tileSide, GL_BGRA, GL_UNSIGNED_BYTE,
                                   set.pixels[k].data());
            }
            // The last set to bring a tile decides. A BC7 tile after an exact one turns the entry
            // back to 0, and the old pixels left in the exact texture no longer count.
            mask[tile] = bc7 ? 0 : 1;
        }
    }
    const GLuint maskTexture = texture(gl, GL_TEXTURE_2D, GL_NEAREST);
    // Mask rows are one byte a tile and needn't be a multiple of four: with an alignment of 4, a
    // row of 30 would be read as 32 and the rows after it would shift. The RGB16 uploads below run
    // under this setting too.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8UI, grid.tilesX, grid.tilesY, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                    mask.data());

    // The screen's colour, as the renderer makes it.
    const ColourTable table = ColourTable::fromDisplayP3(screenProfile);
    const auto& shaper = table.shaper();
    // Just one of the two colour textures is made; the other name stays 0.
    const GLuint colourTable = shaper ? 0 : texture(gl, GL_TEXTURE_3D, GL_LINEAR);
    const GLuint screenCurves = shaper ? texture(gl, GL_TEXTURE_1D, GL_LINEAR) : 0;
    if (shaper) {
        gl.glTexImage1D(GL_TEXTURE_1D, 0, GL_RGB16, ColourTable::curveSize, 0, GL_RGB, GL_UNSIGNED_SHORT,
                        shaper->curves.data());
    } else {
        gl.glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB16, ColourTable::size, ColourTable::size, ColourTable::size,
                        0, GL_RGB, GL_UNSIGNED_SHORT, table.entries().data());
    }

    const GLuint vertex = compile(gl, GL_VERTEX_SHADER, ShaderSources::quadVertex);
    const GLuint fragment = compile(gl, GL_FRAGMENT_SHADER, directFrameSource);
    const GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    gl.glLinkProgram(program);
    gl.glUseProgram(program);
    const auto uniform = [&](const char* name) { return gl.glGetUniformLocation(program, name); };
    // These numbers are the positions in the units array below. Samplers of different types must
    // not share a unit, even one the shader doesn't read, or the draw fails.
    gl.glUniform1i(uniform("picture"), 0);
    gl.glUniform1i(uniform("exactPicture"), 1);
    gl.glUniform1i(uniform("mask"), 2);
    gl.glUniform1i(uniform("colourTable"), 3);
    gl.glUniform1i(uniform("screenCurves"), 4);
    gl.glUniform1i(uniform("convertColour"), config.colour == StreamColour::displayP3 ? 1 : 0);
    gl.glUniform1i(uniform("throughCurves"), shaper ? 1 : 0);
    if (shaper) {
        // GL_TRUE has the matrix read row by row.
        gl.glUniformMatrix3fv(uniform("toScreen"), 1, GL_TRUE, shaper->toScreen.data());
    }
    const PictureRect fit = fitPicture(drawableWidth, drawableHeight, config.width, config.height);
    const bool oneToOne = fit.width == config.width && fit.height == config.height;
    // The texture rectangle stops at the picture's edge, leaving out the padding of the last
    // tiles: for 1080 lines in 1088, v ends at about 0.993.
    const Quad quad = Renderer::quad(
        Rect{static_cast<double>(fit.x), static_cast<double>(fit.y), static_cast<double>(fit.width),
             static_cast<double>(fit.height)},
        drawableWidth, drawableHeight,
        Rect{0, 0, static_cast<double>(config.width) / width, static_cast<double>(config.height) / height});
    gl.glUniform4fv(uniform("quad.rect"), 1, quad.rect);
    gl.glUniform4fv(uniform("quad.uv"), 1, quad.uv);

    GLuint sampler = 0;
    gl.glGenSamplers(1, &sampler);
    // At one to one each pixel takes its texel unchanged; otherwise neighbours are blended. The
    // sampler object overrides the filter set on the textures, while units with sampler 0 keep
    // their own.
    const GLint filter = oneToOne ? GL_NEAREST : GL_LINEAR;
    gl.glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
    gl.glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
    gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const struct {
        GLenum target;
        GLuint texture;
        GLuint sampler;
    } units[] = {{GL_TEXTURE_2D, picture, sampler},
                 {GL_TEXTURE_2D, exact != 0 ? exact : picture, sampler},
                 {GL_TEXTURE_2D, maskTexture, 0},
                 {GL_TEXTURE_3D, colourTable, 0},
                 {GL_TEXTURE_1D, screenCurves, 0}};
    for (GLuint unit = 0; unit < 5; ++unit) {
        gl.glActiveTexture(GL_TEXTURE0 + unit);
        gl.glBindTexture(units[unit].target, units[unit].texture);
        gl.glBindSampler(unit, units[unit].sampler);
    }

    // Unit 4 is still active here and its 2D target is free, so binding this texture doesn't
    // displace one the draw reads.
    const GLuint target = texture(gl, GL_TEXTURE_2D, GL_NEAREST);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, drawableWidth, drawableHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    nullptr);
    GLuint framebuffer = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    gl.glViewport(0, 0, drawableWidth, drawableHeight);
    // Whatever the fitted quad leaves uncovered stays opaque black.
    gl.glClearColor(0, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    GLuint vertexArray = 0;
    // The core profile refuses to draw without a vertex array, even though no attributes are set
    // up.
    gl.glGenVertexArrays(1, &vertexArray);
    gl.glBindVertexArray(vertexArray);
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    QImage image(drawableWidth, drawableHeight, QImage::Format_RGBA8888);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, drawableWidth, drawableHeight, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    // Read bottom row first.
    image = std::move(image).mirrored(false, true);

    gl.glBindVertexArray(0);
    gl.glDeleteVertexArrays(1, &vertexArray);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &framebuffer);
    gl.glDeleteSamplers(1, &sampler);
    gl.glDeleteProgram(program);
    gl.glDeleteShader(vertex);
    gl.glDeleteShader(fragment);
    for (GLuint made : {picture, exact, maskTexture, colourTable, screenCurves, target}) {
        if (made != 0) {
            gl.glDeleteTextures(1, &made);
        }
    }
    // The image holds its own copy of the pixels, so it outlives the context.
    context.doneCurrent();
    return image;
}

} // namespace kestrova::test
