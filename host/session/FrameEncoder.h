#pragma once

#include "host/capture/BC7Encoder.h"
#include "host/capture/PictureView.h"
#include "host/capture/TileSource.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kestrova {

// What the frame pipeline needs of the tile encoder, so that its pacing can be exercised with a
// scripted stand-in. Called on the core queue only.
class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int tilesX() const = 0;
    virtual int tilesY() const = 0;

    // A stream of this size; throws ProtocolError when its memory cannot be had.
    virtual void configure(int width, int height) = 0;
    // The next pass examines every tile and reports each as changed.
    virtual void forceFull() = 0;

    virtual bool studio() const = 0;
    // Studio on: keep an exact copy of every tile's pixels from now on. Off: drop that copy.
    virtual void enableStudio() = 0;
    virtual void disableStudio() = 0;
    // The exact copy exists.
    virtual bool hasPixels() const = 0;

    virtual BC7Encoder::Changes encode(const PictureView& picture,
                                       std::optional<std::span<const std::uint32_t>> candidates) = 0;

    // The BC7 blocks of every tile, for frame messages.
    virtual const TileSource& blocks() const = 0;
    // The exact pixels of every tile, for refine messages.
    virtual BC7Encoder::ExactTiles exactTiles() const = 0;
};

} // namespace kestrova
