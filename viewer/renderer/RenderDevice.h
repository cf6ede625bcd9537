#pragma once

#include "core/messages/CursorImage.h"
#include "core/messages/StreamConfig.h"
#include "core/messages/TileFormat.h"
#include "viewer/renderer/PictureFit.h"
#include "viewer/renderer/PictureTiles.h"
#include "viewer/renderer/Quad.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kestrova {

// The graphics work the renderer asks for. The renderer decides what is drawn and when; a device only
// holds the GPU objects and carries the work out. All calls come on the main thread while the device's
// context is current, so tests can stand in a device that records what it was asked to do.
class RenderDevice {
public:
    enum class Sampling { nearest, linear };

    virtual ~RenderDevice() = default;

    // False while there is no usable graphics context (before the window first shows, after the context
    // was lost); every creation then fails.
    virtual bool available() const = 0;

    // A new picture texture of BC7 blocks, width × height pixels (whole tiles), all black, and the composed
    // picture of the same size that the screen shows. Drops the previous picture, exact and composed
    // textures. False when they cannot be had; there is then no picture texture.
    virtual bool createPicture(int width, int height) = 0;
    // The exact-pixel texture of the picture's size, all black. False when it cannot be had.
    virtual bool createExact(int width, int height) = 0;
    // Drops the picture and the exact textures.
    virtual void dropPictures() = 0;
    // A new mask texture of tilesX × tilesY one-byte texels. False when it cannot be had.
    virtual bool createMask(int tilesX, int tilesY) = 0;
    // A new pointer texture from the image; on failure the previous one stays.
    virtual bool createCursor(const CursorImage& image) = 0;

    // Copies one tile (4096 bytes of BC7 blocks or 16384 bytes of BGRA pixels, 256 bytes a row) to the
    // tile at (column, row) of the picture texture (BC7) or the exact texture (BGRA).
    virtual void uploadTile(TileFormat format, int column, int row, const std::uint8_t* tile) = 0;
    // Copies the whole mask, one byte a tile in row-major order, into the mask texture.
    virtual void uploadMask(std::span<const std::uint8_t> mask) = 0;

    // How the picture's colour is to be shown: native as it is, Display P3 converted to the screen. Holds
    // for the tiles composed from now on.
    virtual void setColour(StreamColour colour) = 0;

    // Draws the tiles (indices of the picture's tile grid) into the composed picture, each from the picture
    // texture or the exact texture as the mask says, in the screen's colour. `kept` holds the tiles as last
    // uploaded, for a device that decodes blocks without its textures. Leaves the drawable's framebuffer
    // bound as it found it.
    virtual void composeTiles(std::span<const std::uint32_t> tiles, const PictureTiles& kept) = 0;

    // What follows draws into the current framebuffer, a drawable of this size, unclipped.
    virtual void beginPaint(int drawableWidth, int drawableHeight) = 0;
    // Everything drawn from now on stays within `area` (drawable pixels, origin top-left); none: the whole
    // drawable.
    virtual void clip(const std::optional<PictureRect>& area) = 0;
    // Black, within the clip.
    virtual void clear() = 0;
    // The composed picture scaled into the quad, filtered.
    virtual void drawPicture(const Quad& quad) = 0;
    // The composed picture at its own size (`place`'s width and height), its pixels copied as they are,
    // within the drawable and the clip.
    virtual void copyPicture(const PictureRect& place) = 0;
    // The pointer quad, blended over the picture as premultiplied alpha.
    virtual void drawCursor(const Quad& quad, Sampling sampling) = 0;
};

} // namespace kestrova
