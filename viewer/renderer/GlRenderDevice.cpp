#include "viewer/renderer/GlRenderDevice.h"

#include "core/platform/ProgrammingError.h"
#include "viewer/renderer/BlockDecoder.h"
#include "viewer/renderer/ColourTable.h"
#include "viewer/renderer/OpenGlRequirement.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace kestrova {

namespace {

constexpr int tileSide = 64;
constexpr int blockSide = 4;
constexpr int blockBytes = 16;
constexpr int blockWords = 4;

// Composing: picture, exact picture, mask, colour table, screen curves, the picture's blocks as words. On the
// screen: the composed picture, then the pointer.
constexpr GLint pictureUnit = 0;
constexpr GLint exactUnit = 1;
constexpr GLint maskUnit = 2;
constexpr GLint colourTableUnit = 3;
constexpr GLint screenCurvesUnit = 4;
constexpr GLint blocksUnit = 5;
constexpr GLint composedUnit = 0;
constexpr GLint cursorUnit = 0;
constexpr GLuint tileIndexAttribute = 0;

// A BC7 block in mode 6 with every endpoint zero: black wherever it is decoded; and what it decodes to.
constexpr std::array<std::uint8_t, blockBytes> blackBlock = {0x40};
constexpr std::array<std::uint8_t, 4> blackPixel = {0, 0, 0, 255};

// Mesa's renderers without a GPU (also beneath zink, whose name carries the Vulkan driver's).
bool softwareRenderer(std::string_view name) {
    return name.find("llvmpipe") != std::string_view::npos ||
           name.find("softpipe") != std::string_view::npos ||
           name.find("Software Rasterizer") != std::string_view::npos;
}

// Binds a framebuffer for the lifetime of the object and then the ones bound before it again: the
// drawable's framebuffer is the toolkit's, and it expects to find it bound.
class FramebufferScope {
public:
    FramebufferScope(QOpenGLFunctions_3_3_Core& gl, GLuint framebuffer) : gl_(gl) {
        gl_.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        gl_.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
        gl_.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }
    ~FramebufferScope() {
        gl_.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
        gl_.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
    }
    FramebufferScope(const FramebufferScope&) = delete;
    FramebufferScope& operator=(const FramebufferScope&) = delete;

private:
    QOpenGLFunctions_3_3_Core& gl_;
    GLint draw_ = 0;
    GLint read_ = 0;
};

} // namespace

std::optional<std::string> GlRenderDevice::initialise(QOpenGLContext& context,
                                                      std::vector<std::uint8_t> screenProfile) {
    release();
    const QSurfaceFormat format = context.format();
    if (auto missing =
            OpenGlRequirement::shortfall(format.majorVersion(), format.minorVersion(),
                                         context.hasExtension("GL_ARB_texture_compression_bptc"))) {
        return missing;
    }
    // Made for each context: the functions hold the context's entry points, which go with it.
    gl_ = std::make_unique<QOpenGLFunctions_3_3_Core>();
    if (!gl_->initializeOpenGLFunctions()) {
        gl_.reset();
        return OpenGlRequirement::missingText();
    }
    if (auto error = GlPrograms::build(*gl_, programs_)) {
        gl_.reset();
        return error;
    }
    const auto* rendererName = reinterpret_cast<const char*>(gl_->glGetString(GL_RENDERER));
    onProcessor_ = blockDecoding_ == BlockDecoding::onProcessor ||
                   (blockDecoding_ == BlockDecoding::byRenderer && rendererName != nullptr &&
                    softwareRenderer(rendererName));
    frameQuad_ = Uniforms{gl_->glGetUniformLocation(programs_.frame, "quad.rect"),
                          gl_->glGetUniformLocation(programs_.frame, "quad.uv")};
    cursorQuad_ = Uniforms{gl_->glGetUniformLocation(programs_.cursor, "quad.rect"),
                           gl_->glGetUniformLocation(programs_.cursor, "quad.uv")};
    for (std::size_t variant = 0; variant < GlPrograms::tileVariants; ++variant) {
        const GLuint program = programs_.tiles[variant];
        tileUniforms_[variant] = TileUniforms{gl_->glGetUniformLocation(program, "tilesX"),
                                              gl_->glGetUniformLocation(program, "toScreen")};
        // A variant without a texture has no uniform for it, and setting location -1 does nothing.
        gl_->glUseProgram(program);
        gl_->glUniform1i(gl_->glGetUniformLocation(program, "picture"), pictureUnit);
        gl_->glUniform1i(gl_->glGetUniformLocation(program, "exactPicture"), exactUnit);
        gl_->glUniform1i(gl_->glGetUniformLocation(program, "mask"), maskUnit);
        gl_->glUniform1i(gl_->glGetUniformLocation(program, "colourTable"), colourTableUnit);
        gl_->glUniform1i(gl_->glGetUniformLocation(program, "screenCurves"), screenCurvesUnit);
        gl_->glUniform1i(gl_->glGetUniformLocation(program, "blocks"), blocksUnit);
    }
    gl_->glUseProgram(programs_.frame);
    gl_->glUniform1i(gl_->glGetUniformLocation(programs_.frame, "picture"), composedUnit);
    gl_->glUseProgram(programs_.cursor);
    gl_->glUniform1i(gl_->glGetUniformLocation(programs_.cursor, "cursorImage"), cursorUnit);
    gl_->glUseProgram(0);

    // A core context draws nothing without a vertex array, even one without attributes.
    gl_->glGenVertexArrays(1, &vertexArray_);
    gl_->glGenVertexArrays(1, &tileArray_);
    gl_->glGenBuffers(1, &tileBuffer_);
    gl_->glBindVertexArray(tileArray_);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, tileBuffer_);
    gl_->glEnableVertexAttribArray(tileIndexAttribute);
    gl_->glVertexAttribIPointer(tileIndexAttribute, 1, GL_UNSIGNED_INT, sizeof(std::uint32_t), nullptr);
    gl_->glVertexAttribDivisor(tileIndexAttribute, 1);
    gl_->glBindVertexArray(0);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl_->glGenFramebuffers(1, &composedFramebuffer_);
    noExact_ = newTexture(GL_TEXTURE_2D);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, blackPixel.data());
    GLuint samplers[2] = {};
    gl_->glGenSamplers(2, samplers);
    nearest_ = samplers[0];
    linear_ = samplers[1];
    for (const GLuint made : samplers) {
        const GLint filter = made == nearest_ ? GL_NEAREST : GL_LINEAR;
        gl_->glSamplerParameteri(made, GL_TEXTURE_MIN_FILTER, filter);
        gl_->glSamplerParameteri(made, GL_TEXTURE_MAG_FILTER, filter);
        gl_->glSamplerParameteri(made, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl_->glSamplerParameteri(made, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSide_);
    screenProfile_ = std::move(screenProfile);
    available_ = true;
    return std::nullopt;
}

void GlRenderDevice::setScreenProfile(std::vector<std::uint8_t> screenProfile) {
    if (screenProfile == screenProfile_) {
        return;
    }
    screenProfile_ = std::move(screenProfile);
    if (available_) {
        deleteTexture(colourTable_);
        deleteTexture(screenCurves_);
    }
}

void GlRenderDevice::release() {
    if (!available_) {
        return;
    }
    for (GLuint* texture : {&picture_, &blocks_, &exact_, &noExact_, &composed_, &decoded_, &mask_, &cursor_,
                            &colourTable_, &screenCurves_}) {
        deleteTexture(*texture);
    }
    gl_->glDeleteFramebuffers(1, &composedFramebuffer_);
    composedFramebuffer_ = 0;
    gl_->glDeleteBuffers(1, &tileBuffer_);
    tileBuffer_ = 0;
    gl_->glDeleteVertexArrays(1, &tileArray_);
    tileArray_ = 0;
    clip_.reset();
    const GLuint samplers[2] = {nearest_, linear_};
    gl_->glDeleteSamplers(2, samplers);
    nearest_ = 0;
    linear_ = 0;
    gl_->glDeleteVertexArrays(1, &vertexArray_);
    vertexArray_ = 0;
    programs_.release(*gl_);
    // Before the context goes, so that it can free its entry points.
    gl_.reset();
    available_ = false;
}

bool GlRenderDevice::fits(int width, int height) const {
    return available_ && width >= 1 && height >= 1 && width <= maxTextureSide_ && height <= maxTextureSide_;
}

bool GlRenderDevice::failed(const char* what, int width, int height) {
    if (available_ && !failure_) {
        failure_ = "couldn’t make the " + std::string(what) + " texture of " + std::to_string(width) + "x" +
                   std::to_string(height) + " (the largest is " + std::to_string(maxTextureSide_) + ")";
    }
    return false;
}

void GlRenderDevice::deleteTexture(GLuint& texture) {
    if (texture != 0) {
        gl_->glDeleteTextures(1, &texture);
        texture = 0;
    }
}

GLuint GlRenderDevice::newTexture(GLenum target) {
    while (gl_->glGetError() != GL_NO_ERROR) {
        // Errors of earlier work must not be taken for this creation's.
    }
    GLuint texture = 0;
    gl_->glGenTextures(1, &texture);
    gl_->glBindTexture(target, texture);
    // One level only: no mipmaps are ever made.
    gl_->glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    gl_->glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
    gl_->glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_->glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_->glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    return texture;
}

bool GlRenderDevice::createPicture(int width, int height) {
    dropPictures();
    if (!fits(width, height) || width % tileSide != 0 || height % tileSide != 0) {
        return failed("picture", width, height);
    }
    GLuint texture = newTexture(GL_TEXTURE_2D);
    const int blocksAcross = width / blockSide;
    const auto imageBytes = static_cast<GLsizei>(blocksAcross * (height / blockSide) * blockBytes);
    gl_->glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_BPTC_UNORM, width, height, 0, imageBytes,
                                nullptr);
    // Black one row of tiles at a time, so a 5K picture needs no 15 MB of zero blocks.
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(blocksAcross) * (tileSide / blockSide) *
                                    blockBytes);
    for (std::size_t at = 0; at < strip.size(); at += blockBytes) {
        std::copy(blackBlock.begin(), blackBlock.end(), strip.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (int y = 0; y < height; y += tileSide) {
        gl_->glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, tileSide, GL_COMPRESSED_RGBA_BPTC_UNORM,
                                       static_cast<GLsizei>(strip.size()), strip.data());
    }
    if (gl_->glGetError() != GL_NO_ERROR) {
        deleteTexture(texture);
        return failed("picture", width, height);
    }
    // The same blocks as words, four texels a block, for the composing shader to decode without the texture
    // unit; decoding on the processor reads the renderer's kept tiles instead.
    GLuint blocks = 0;
    if (!onProcessor_) {
        blocks = newTexture(GL_TEXTURE_2D);
        gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_R32UI, blocksAcross * blockWords, height / blockSide, 0,
                          GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
        for (int y = 0; y < height / blockSide; y += tileSide / blockSide) {
            gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, blocksAcross * blockWords, tileSide / blockSide,
                                 GL_RED_INTEGER, GL_UNSIGNED_INT, strip.data());
        }
    }
    if (gl_->glGetError() != GL_NO_ERROR) {
        deleteTexture(blocks);
        deleteTexture(texture);
        return failed("picture", width, height);
    }
    // Unsized, with the pixels' own order as the hint: a software renderer then keeps it in the order of
    // the pixels decoded on the processor and of its windows, and takes both as they are rather than pixel
    // by pixel.
    GLuint composed = newTexture(GL_TEXTURE_2D);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    bool complete = gl_->glGetError() == GL_NO_ERROR;
    if (complete) {
        const FramebufferScope scope(*gl_, composedFramebuffer_);
        gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, composed, 0);
        complete = gl_->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete) {
            gl_->glDisable(GL_SCISSOR_TEST);
            gl_->glClearColor(0, 0, 0, 1);
            gl_->glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    if (!complete || gl_->glGetError() != GL_NO_ERROR) {
        deleteTexture(composed);
        deleteTexture(blocks);
        deleteTexture(texture);
        return failed("picture", width, height);
    }
    picture_ = texture;
    blocks_ = blocks;
    const auto tiles =
        static_cast<std::size_t>(width / tileSide) * static_cast<std::size_t>(height / tileSide);
    otherModes_.assign(tiles, false);
    if (onProcessor_) {
        tileMask_.assign(tiles, 0);
    }
    composed_ = composed;
    pictureWidth_ = width;
    pictureHeight_ = height;
    return true;
}

bool GlRenderDevice::createExact(int width, int height) {
    deleteTexture(exact_);
    if (!fits(width, height) || width != pictureWidth_ || height != pictureHeight_) {
        return failed("exact picture", width, height);
    }
    GLuint texture = newTexture(GL_TEXTURE_2D);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    const std::vector<std::uint8_t> strip(static_cast<std::size_t>(width) * tileSide * 4, 0);
    for (int y = 0; y < height; y += tileSide) {
        gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, tileSide, GL_BGRA, GL_UNSIGNED_BYTE,
                             strip.data());
    }
    if (gl_->glGetError() != GL_NO_ERROR) {
        deleteTexture(texture);
        return failed("exact picture", width, height);
    }
    exact_ = texture;
    return true;
}

void GlRenderDevice::dropPictures() {
    if (!available_) {
        return;
    }
    deleteTexture(picture_);
    deleteTexture(blocks_);
    deleteTexture(exact_);
    deleteTexture(composed_);
    deleteTexture(decoded_);
    otherModes_.clear();
    tileMask_ = {};
    decodedRun_ = {};
    pictureWidth_ = 0;
    pictureHeight_ = 0;
}

bool GlRenderDevice::createMask(int tilesX, int tilesY) {
    if (available_) {
        deleteTexture(mask_);
    }
    maskWidth_ = 0;
    maskHeight_ = 0;
    if (!fits(tilesX, tilesY)) {
        return failed("tile mask", tilesX, tilesY);
    }
    // Integer texels are read with texelFetch and must never be filtered.
    GLuint texture = newTexture(GL_TEXTURE_2D);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(tilesX) * static_cast<std::size_t>(tilesY),
                                          0);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8UI, tilesX, tilesY, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                      zeros.data());
    if (gl_->glGetError() != GL_NO_ERROR) {
        deleteTexture(texture);
        return failed("tile mask", tilesX, tilesY);
    }
    mask_ = texture;
    maskWidth_ = tilesX;
    maskHeight_ = tilesY;
    return true;
}

bool GlRenderDevice::createCursor(const CursorImage& image) {
    if (!fits(image.width, image.height) || image.rgba.size() != static_cast<std::size_t>(image.width) *
                                                                     static_cast<std::size_t>(image.height) *
                                                                     4) {
        return false;
    }
    GLuint texture = newTexture(GL_TEXTURE_2D);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      image.rgba.data());
    if (gl_->glGetError() != GL_NO_ERROR) {
        deleteTexture(texture);
        return false;
    }
    deleteTexture(cursor_);
    cursor_ = texture;
    return true;
}

void GlRenderDevice::uploadTile(TileFormat format, int column, int row, const std::uint8_t* tile) {
    const bool bc7 = format == TileFormat::bc7;
    const GLuint target = bc7 ? picture_ : exact_;
    if (target == 0 || column < 0 || row < 0 || (column + 1) * tileSide > pictureWidth_ ||
        (row + 1) * tileSide > pictureHeight_) {
        programmingError("tile upload outside the picture");
    }
    gl_->glBindTexture(GL_TEXTURE_2D, target);
    if (bc7) {
        const bool otherModes = !BlockDecoder::decodable(tile);
        const auto index = static_cast<std::size_t>(row * (pictureWidth_ / tileSide) + column);
        otherModes_[index] = otherModes;
        if (!onProcessor_ || otherModes) {
            // On the processor only tiles with blocks of other modes are read through the BC7 texture.
            gl_->glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, column * tileSide, row * tileSide, tileSide,
                                           tileSide, GL_COMPRESSED_RGBA_BPTC_UNORM, format.bytes, tile);
        }
        if (onProcessor_) {
            return; // decoded from the renderer's kept tiles when composed
        }
        // 16 rows of 16 blocks, as the tile lies in its buffer.
        gl_->glBindTexture(GL_TEXTURE_2D, blocks_);
        gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, column * (tileSide / blockSide) * blockWords,
                             row * (tileSide / blockSide), tileSide / blockSide * blockWords,
                             tileSide / blockSide, GL_RED_INTEGER, GL_UNSIGNED_INT, tile);
    } else {
        // 256 bytes a row, as the tile lies in its buffer.
        gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, format.bytesPerRow() / 4);
        gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, column * tileSide, row * tileSide, tileSide, tileSide, GL_BGRA,
                             GL_UNSIGNED_BYTE, tile);
        gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
}

void GlRenderDevice::uploadMask(std::span<const std::uint8_t> mask) {
    if (mask_ == 0 ||
        mask.size() != static_cast<std::size_t>(maskWidth_) * static_cast<std::size_t>(maskHeight_)) {
        programmingError("mask upload of the wrong size");
    }
    gl_->glBindTexture(GL_TEXTURE_2D, mask_);
    // Rows of tilesX bytes, which need not be a multiple of four.
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, maskWidth_, maskHeight_, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                         mask.data());
    if (onProcessor_) {
        tileMask_.assign(mask.begin(), mask.end());
    }
}

void GlRenderDevice::setColour(StreamColour colour) {
    convertColour_ = colour == StreamColour::displayP3;
}

bool GlRenderDevice::makeColourTable() {
    if (colourTable_ != 0 || screenCurves_ != 0) {
        return true;
    }
    const ColourTable table = ColourTable::fromDisplayP3(screenProfile_);
    const auto& shaper = table.shaper();
    GLuint texture = newTexture(shaper ? GL_TEXTURE_1D : GL_TEXTURE_3D);
    const GLenum target = shaper ? GL_TEXTURE_1D : GL_TEXTURE_3D;
    gl_->glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_->glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (shaper) {
        gl_->glTexImage1D(GL_TEXTURE_1D, 0, GL_RGB16, ColourTable::curveSize, 0, GL_RGB, GL_UNSIGNED_SHORT,
                          shaper->curves.data());
    } else {
        gl_->glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB16, ColourTable::size, ColourTable::size, ColourTable::size,
                          0, GL_RGB, GL_UNSIGNED_SHORT, table.entries().data());
    }
    if (gl_->glGetError() != GL_NO_ERROR) {
        deleteTexture(texture);
        return false;
    }
    if (shaper) {
        screenCurves_ = texture;
        toScreen_ = shaper->toScreen;
    } else {
        colourTable_ = texture;
    }
    return true;
}

void GlRenderDevice::composeTiles(std::span<const std::uint32_t> tiles, const PictureTiles& kept) {
    if (!available_ || tiles.empty() || picture_ == 0 || composed_ == 0 || mask_ == 0) {
        return;
    }
    const int tilesX = pictureWidth_ / tileSide;
    // By where their colour comes from. In the shader: exact pixels or decoded blocks as the mask says, or
    // for tiles with blocks of other modes exact pixels or the BC7 texture. On the processor the mask's
    // choice is made here, so that each program reads one texture with no branch for the renderer to run
    // both sides of: exact pixels, the BC7 texture for tiles with blocks of other modes, or pixels decoded on
    // the processor.
    std::vector<std::uint32_t> byMask;
    std::vector<std::uint32_t> throughTexture;
    std::vector<std::uint32_t> exact;
    std::vector<std::uint32_t> onProcessor;
    for (const std::uint32_t tile : tiles) {
        if (tile >= otherModes_.size()) {
            programmingError("composing a tile outside the picture");
        }
        if (!onProcessor_) {
            (otherModes_[tile] ? throughTexture : byMask).push_back(tile);
        } else if (tileMask_[tile] != 0) {
            exact.push_back(tile);
        } else {
            (otherModes_[tile] ? throughTexture : onProcessor).push_back(tile);
        }
    }
    // Without a table the picture shows unconverted rather than not at all.
    const bool convert = convertColour_ && makeColourTable();
    const auto conversion = !convert             ? GlPrograms::Conversion::none
                            : screenCurves_ != 0 ? GlPrograms::Conversion::curves
                                                 : GlPrograms::Conversion::table;
    if (!onProcessor.empty() && conversion == GlPrograms::Conversion::none) {
        // Unconverted, a decoded pixel is the composed picture's pixel as it is.
        uploadDecoded(onProcessor, kept, composed_);
        onProcessor.clear();
    }
    if (!onProcessor.empty() && decoded_ == 0) {
        decoded_ = newTexture(GL_TEXTURE_2D);
        gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pictureWidth_, pictureHeight_, 0, GL_BGRA,
                          GL_UNSIGNED_BYTE, nullptr);
        if (gl_->glGetError() != GL_NO_ERROR) {
            deleteTexture(decoded_);
            failed("decoded picture", pictureWidth_, pictureHeight_);
            onProcessor.clear();
        }
    }
    if (!onProcessor.empty()) {
        uploadDecoded(onProcessor, kept, decoded_);
    }
    const FramebufferScope scope(*gl_, composedFramebuffer_);
    gl_->glViewport(0, 0, pictureWidth_, pictureHeight_);
    gl_->glDisable(GL_SCISSOR_TEST);
    gl_->glDisable(GL_DEPTH_TEST);
    gl_->glDisable(GL_BLEND);
    const struct {
        GLint unit;
        GLenum target;
        GLuint texture;
    } bindings[] = {
        {pictureUnit, GL_TEXTURE_2D, picture_},
        // Never read while there is no exact texture; a software renderer fetches it all the same, and from
        // the BC7 texture that would cost a block decode a pixel.
        {exactUnit, GL_TEXTURE_2D, exact_ != 0 ? exact_ : noExact_},
        {maskUnit, GL_TEXTURE_2D, mask_},
        {colourTableUnit, GL_TEXTURE_3D, colourTable_},
        {screenCurvesUnit, GL_TEXTURE_1D, screenCurves_},
        {blocksUnit, GL_TEXTURE_2D, blocks_},
    };
    for (const auto& binding : bindings) {
        gl_->glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + binding.unit));
        gl_->glBindTexture(binding.target, binding.texture);
        // The textures' own filters: texels are fetched one for one, the colour table is interpolated.
        gl_->glBindSampler(static_cast<GLuint>(binding.unit), 0);
    }
    using Source = GlPrograms::Source;
    drawTiles(GlPrograms::tileVariant(Source::blocksDecoded, conversion), byMask, tilesX);
    drawTiles(GlPrograms::tileVariant(Source::blocksTexture, conversion), throughTexture, tilesX);
    drawTiles(GlPrograms::tileVariant(Source::pixels, conversion), exact, tilesX);
    if (!onProcessor.empty()) {
        gl_->glActiveTexture(GL_TEXTURE0 + exactUnit);
        gl_->glBindTexture(GL_TEXTURE_2D, decoded_);
        drawTiles(GlPrograms::tileVariant(Source::pixels, conversion), onProcessor, tilesX);
    }
    gl_->glActiveTexture(GL_TEXTURE0);
}

void GlRenderDevice::uploadDecoded(std::vector<std::uint32_t>& tiles, const PictureTiles& kept,
                                   GLuint texture) {
    std::sort(tiles.begin(), tiles.end());
    const auto tilesX = static_cast<std::uint32_t>(pictureWidth_ / tileSide);
    gl_->glBindTexture(GL_TEXTURE_2D, texture);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (std::size_t first = 0; first < tiles.size();) {
        // A run: neighbours on one row of tiles.
        std::size_t end = first + 1;
        while (end < tiles.size() && tiles[end] == tiles[end - 1] + 1 && tiles[end] % tilesX != 0) {
            ++end;
        }
        const auto count = static_cast<int>(end - first);
        const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(count) * tileSide * 4;
        decodedRun_.resize(static_cast<std::size_t>(rowBytes) * tileSide);
        for (int k = 0; k < count; ++k) {
            std::uint8_t* out = decodedRun_.data() + k * tileSide * 4;
            if (const std::uint8_t* blocks =
                    kept.find(TileFormat::bc7, tiles[first + static_cast<std::size_t>(k)])) {
                BlockDecoder::decodeTile(blocks, out, rowBytes);
            } else {
                // Never sent: black, as the picture texture's first blocks are.
                for (int y = 0; y < tileSide; ++y) {
                    for (int x = 0; x < tileSide; ++x) {
                        std::memcpy(out + y * rowBytes + 4 * x, blackPixel.data(), blackPixel.size());
                    }
                }
            }
        }
        const std::uint32_t tile = tiles[first];
        gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(tile % tilesX) * tileSide,
                             static_cast<GLint>(tile / tilesX) * tileSide, count * tileSide, tileSide,
                             GL_BGRA, GL_UNSIGNED_BYTE, decodedRun_.data());
        first = end;
    }
}

void GlRenderDevice::drawTiles(std::size_t variant, const std::vector<std::uint32_t>& tiles, int tilesX) {
    if (tiles.empty()) {
        return;
    }
    gl_->glUseProgram(programs_.tiles[variant]);
    gl_->glUniform1i(tileUniforms_[variant].tilesX, tilesX);
    // Held row by row, which the shader's column-major matrix takes transposed.
    gl_->glUniformMatrix3fv(tileUniforms_[variant].toScreen, 1, GL_TRUE, toScreen_.data());
    gl_->glBindBuffer(GL_ARRAY_BUFFER, tileBuffer_);
    gl_->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(tiles.size() * sizeof(std::uint32_t)),
                      tiles.data(), GL_STREAM_DRAW);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl_->glBindVertexArray(tileArray_);
    gl_->glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(tiles.size()));
    gl_->glBindVertexArray(0);
}

void GlRenderDevice::beginPaint(int drawableWidth, int drawableHeight) {
    drawableWidth_ = drawableWidth;
    drawableHeight_ = drawableHeight;
    clip_.reset();
    if (!available_) {
        return;
    }
    gl_->glViewport(0, 0, drawableWidth, drawableHeight);
    gl_->glDisable(GL_SCISSOR_TEST);
    gl_->glDisable(GL_DEPTH_TEST);
    gl_->glDisable(GL_BLEND);
}

void GlRenderDevice::clip(const std::optional<PictureRect>& area) {
    clip_ = area;
    if (!available_) {
        return;
    }
    if (clip_) {
        // Counted from the bottom in OpenGL.
        gl_->glScissor(clip_->x, drawableHeight_ - clip_->y - clip_->height, clip_->width, clip_->height);
        gl_->glEnable(GL_SCISSOR_TEST);
    } else {
        gl_->glDisable(GL_SCISSOR_TEST);
    }
}

void GlRenderDevice::clear() {
    if (!available_) {
        return;
    }
    gl_->glClearColor(0, 0, 0, 1);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
}

void GlRenderDevice::useQuad(const Uniforms& uniforms, const Quad& quad) {
    gl_->glUniform4fv(uniforms.rect, 1, quad.rect);
    gl_->glUniform4fv(uniforms.uv, 1, quad.uv);
}

void GlRenderDevice::drawPicture(const Quad& quad) {
    if (!available_ || composed_ == 0) {
        return;
    }
    gl_->glUseProgram(programs_.frame);
    useQuad(frameQuad_, quad);
    gl_->glActiveTexture(GL_TEXTURE0 + composedUnit);
    gl_->glBindTexture(GL_TEXTURE_2D, composed_);
    gl_->glBindSampler(composedUnit, linear_);
    gl_->glDisable(GL_BLEND);
    gl_->glBindVertexArray(vertexArray_);
    gl_->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl_->glBindVertexArray(0);
}

void GlRenderDevice::copyPicture(const PictureRect& place) {
    if (!available_ || composed_ == 0) {
        return;
    }
    int left = std::max(place.x, 0);
    int top = std::max(place.y, 0);
    int right = std::min(place.x + place.width, drawableWidth_);
    int bottom = std::min(place.y + place.height, drawableHeight_);
    if (clip_) {
        left = std::max(left, clip_->x);
        top = std::max(top, clip_->y);
        right = std::min(right, clip_->x + clip_->width);
        bottom = std::min(bottom, clip_->y + clip_->height);
    }
    if (right <= left || bottom <= top) {
        return;
    }
    GLint read = 0;
    gl_->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, composedFramebuffer_);
    // Cut to the clip above: a scissor would make a software renderer draw the copy pixel by pixel.
    gl_->glDisable(GL_SCISSOR_TEST);
    // The picture's rows go down from its top, the drawable's up from its bottom, so the copy turns them
    // over; a window kept top row first, as a software renderer keeps it, then takes them as a plain copy.
    gl_->glBlitFramebuffer(left - place.x, top - place.y, right - place.x, bottom - place.y, left,
                           drawableHeight_ - top, right, drawableHeight_ - bottom, GL_COLOR_BUFFER_BIT,
                           GL_NEAREST);
    gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    if (clip_) {
        gl_->glEnable(GL_SCISSOR_TEST);
    }
}

void GlRenderDevice::drawCursor(const Quad& quad, Sampling sampling) {
    if (!available_ || cursor_ == 0) {
        return;
    }
    gl_->glUseProgram(programs_.cursor);
    useQuad(cursorQuad_, quad);
    gl_->glActiveTexture(GL_TEXTURE0 + cursorUnit);
    gl_->glBindTexture(GL_TEXTURE_2D, cursor_);
    gl_->glBindSampler(cursorUnit, sampler(sampling));
    // The image is premultiplied.
    gl_->glEnable(GL_BLEND);
    gl_->glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl_->glBindVertexArray(vertexArray_);
    gl_->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl_->glBindVertexArray(0);
    gl_->glDisable(GL_BLEND);
}

} // namespace kestrova
