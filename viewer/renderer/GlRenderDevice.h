#pragma once

#include "viewer/renderer/GlPrograms.h"
#include "viewer/renderer/RenderDevice.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

// The renderer's textures and programs in an OpenGL 3.3 core context: a BC7 picture texture (and its blocks
// again as plain words, for composing to decode the modes the host writes itself), an exact
// BGRA texture, an unsigned-integer mask of one texel a tile, the composed picture (8 bits a channel in the
// screen's colour, drawn into tile by tile through a framebuffer of its own, and copied from there when it
// is shown at its own size), the pointer texture, and for Display P3 streams either the screen's curves
// (with a matrix) or a colour table. Every call needs the context current.
//
// On a software renderer the blocks of the modes the host writes are decoded on the processor instead,
// once a block rather than once a pixel, and the pixels go straight into the composed picture (through a
// texture of decoded pixels when the colour is converted).
class GlRenderDevice final : public RenderDevice {
public:
    // Where the BC7 blocks of the modes the host writes are decoded for composing.
    enum class BlockDecoding {
        byRenderer, // on the processor under a software renderer, in the shader on a GPU
        inShader,
        onProcessor,
    };

    GlRenderDevice() = default;
    ~GlRenderDevice() override = default;

    GlRenderDevice(const GlRenderDevice&) = delete;
    GlRenderDevice& operator=(const GlRenderDevice&) = delete;

    // With `context` current: checks what the driver offers and builds the programs and samplers. On
    // failure the device stays unavailable and the reason comes back. `screenProfile` is the screen's ICC
    // profile (empty: sRGB), the target of Display P3 streams.
    std::optional<std::string> initialise(QOpenGLContext& context, std::vector<std::uint8_t> screenProfile);

    // With the context current: deletes every GPU object; the device is unavailable until initialised again.
    void release();

    // With the context current, or while unavailable: the screen now has this profile (empty: sRGB); the
    // colour table for Display P3 streams is made again at the next draw that needs it.
    void setScreenProfile(std::vector<std::uint8_t> screenProfile);
    const std::vector<std::uint8_t>& screenProfile() const { return screenProfile_; }

    // For the next initialisation; byRenderer unless set.
    void setBlockDecoding(BlockDecoding decoding) { blockDecoding_ = decoding; }
    // Whether the context in use decodes on the processor.
    bool decodesOnProcessor() const { return onProcessor_; }

    bool available() const override { return available_; }
    // Why a texture the renderer asked for could not be made while the context was there, once; a
    // picture that cannot be shown is the device's failure, not the stream's.
    std::optional<std::string> takeFailure() { return std::exchange(failure_, std::nullopt); }
    bool createPicture(int width, int height) override;
    bool createExact(int width, int height) override;
    void dropPictures() override;
    bool createMask(int tilesX, int tilesY) override;
    bool createCursor(const CursorImage& image) override;
    void uploadTile(TileFormat format, int column, int row, const std::uint8_t* tile) override;
    void uploadMask(std::span<const std::uint8_t> mask) override;
    void setColour(StreamColour colour) override;
    void composeTiles(std::span<const std::uint32_t> tiles, const PictureTiles& kept) override;
    void beginPaint(int drawableWidth, int drawableHeight) override;
    void clip(const std::optional<PictureRect>& area) override;
    void clear() override;
    void drawPicture(const Quad& quad) override;
    void copyPicture(const PictureRect& place) override;
    void drawCursor(const Quad& quad, Sampling sampling) override;

private:
    struct Uniforms {
        GLint rect = -1;
        GLint uv = -1;
    };

    bool fits(int width, int height) const;
    // Notes why a texture of that size could not be made (while the context is there); false.
    bool failed(const char* what, int width, int height);
    void deleteTexture(GLuint& texture);
    GLuint newTexture(GLenum target);
    bool makeColourTable();
    void useQuad(const Uniforms& uniforms, const Quad& quad);
    // Draws the tiles into the composed picture with one tile program.
    void drawTiles(std::size_t variant, const std::vector<std::uint32_t>& tiles, int tilesX);
    // Decodes the tiles' kept blocks on the processor (black where none were kept) and puts the pixels at
    // their places in `texture`, runs of neighbouring tiles in one upload.
    void uploadDecoded(std::vector<std::uint32_t>& tiles, const PictureTiles& kept, GLuint texture);
    GLuint sampler(Sampling sampling) const { return sampling == Sampling::nearest ? nearest_ : linear_; }

    std::unique_ptr<QOpenGLFunctions_3_3_Core> gl_;
    bool available_ = false;
    std::optional<std::string> failure_;
    GLint maxTextureSide_ = 0;
    GlPrograms programs_;
    Uniforms frameQuad_;
    Uniforms cursorQuad_;
    struct TileUniforms {
        GLint tilesX = -1;
        GLint toScreen = -1;
    };
    std::array<TileUniforms, GlPrograms::tileVariants> tileUniforms_{};
    GLuint vertexArray_ = 0;
    GLuint tileArray_ = 0;  // the tile indices as an attribute of one value an instance
    GLuint tileBuffer_ = 0; // the tile indices of a composition
    GLuint nearest_ = 0;
    GLuint linear_ = 0;

    GLuint picture_ = 0;
    // The picture's BC7 blocks as 32-bit unsigned words, four texels a block; none while decoding on the
    // processor.
    GLuint blocks_ = 0;
    // Per tile: some of its blocks are of modes that the composing leaves to the BC7 texture.
    std::vector<bool> otherModes_;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    GLuint exact_ = 0;
    GLuint noExact_ = 0; // one black pixel, in the exact texture's place while there is none
    GLuint composed_ = 0;
    GLuint composedFramebuffer_ = 0;
    GLuint mask_ = 0;
    int maskWidth_ = 0;
    int maskHeight_ = 0;
    GLuint cursor_ = 0;
    // One of the two at a time, made at the first draw that converts.
    GLuint colourTable_ = 0;
    GLuint screenCurves_ = 0;
    std::array<float, 9> toScreen_{};
    bool convertColour_ = true; // a stream is Display P3 unless it says otherwise
    BlockDecoding blockDecoding_ = BlockDecoding::byRenderer;
    bool onProcessor_ = false;
    // Decoding on the processor: the mask as last uploaded, the pixels of a run of tiles on their way to a
    // texture, and the texture they go through when the colour is converted (made when first needed).
    std::vector<std::uint8_t> tileMask_;
    std::vector<std::uint8_t> decodedRun_;
    GLuint decoded_ = 0;
    int drawableWidth_ = 0;
    int drawableHeight_ = 0;
    std::optional<PictureRect> clip_;
    std::vector<std::uint8_t> screenProfile_;
};

} // namespace kestrova
