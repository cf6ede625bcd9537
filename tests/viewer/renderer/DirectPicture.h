#pragma once

#include "core/messages/StreamConfig.h"
#include "core/messages/TileFormat.h"

#include <QImage>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::test {

// The fragment shader of the picture as the screen drew it before tiles were composed: one quad straight
// from the BC7 and exact textures, each pixel choosing by its tile's mask entry and converting its colour.
extern const char* const directFrameSource;

// Tiles of one format as a frame or refine brings them: pixels[k] is the tile with index tiles[k].
struct TileSet {
    TileFormat format;
    std::vector<std::uint32_t> tiles;
    std::vector<std::vector<std::uint8_t>> pixels;
};

// Draws a stream's picture the direct way into a framebuffer of its own (in an OpenGL context of its own,
// on the application's display) and reads it back: the reference the renderer's screen is held to. The
// tile sets are applied in order as the renderer applies frames; `screenProfile` empty means sRGB.
QImage directPicture(const StreamConfig& config, const std::vector<TileSet>& sets,
                     std::span<const std::uint8_t> screenProfile, int drawableWidth, int drawableHeight);

} // namespace kestrova::test
