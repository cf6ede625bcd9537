#pragma once

#include "host/capture/PictureView.h"
#include "host/capture/TileSource.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrova {

// What the frame pipeline needs of the tile encoder: a grid of 64 x 64 tiles over the stream, which of
// them changed in each picture, and their bytes for frame and refine messages. Called from one queue at a
// time: a pass may run on an encode worker, and while it runs the pipeline only reads the grid's size.
class FrameEncoder {
public:
    // One pass over a picture.
    struct Result {
        // Ascending indices of the tiles whose encoded bytes changed; every tile in a pass that was due to
        // be full (after configure, forceFull or a failed pass).
        std::vector<std::uint32_t> changed;
        // Ascending indices of the tiles whose exact pixels changed; none without the exact copy.
        std::vector<std::uint32_t> pixelsChanged;
        // The pass stopped part-way: both lists are empty, there are no sources, and the next pass is a
        // full one.
        bool failed = false;
        // Every tile's encoded bytes (4096 a tile) as this pass left them; present unless the pass failed.
        std::shared_ptr<const TileSource> blocks;
        // Every tile's exact pixels (16384 bytes a tile) as this pass left them; absent without the exact
        // copy.
        std::shared_ptr<const TileSource> exact;
    };
    // A source keeps its bytes alive and unchanged for as long as it is held, whatever later passes do, so
    // results may be packed after the encoder has moved on. Holding one while the next pass starts costs
    // that pass a copy of the buffer.

    virtual ~FrameEncoder() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int tilesX() const = 0;
    virtual int tilesY() const = 0;

    // A stream of this size, whose first pass is a full one; throws ProtocolError when its memory cannot be
    // had.
    virtual void configure(int width, int height) = 0;
    // The next pass examines every tile and reports each as changed.
    virtual void forceFull() = 0;

    virtual bool studio() const = 0;
    // Studio on: keep an exact copy of every tile's pixels from now on, across later configures. Off: drop
    // that copy.
    virtual void enableStudio() = 0;
    virtual void disableStudio() = 0;
    // The exact copy exists.
    virtual bool hasPixels() const = 0;

    // Examines every tile when candidates are absent or a full pass is due, else the candidates, less
    // indices past the grid and repeats. An unconfigured encoder, a list left empty or a picture with a
    // zero side run no pass: the lists are empty and a due full pass stays due.
    virtual Result encode(const PictureView& picture,
                          std::optional<std::span<const std::uint32_t>> candidates) = 0;

    // Every tile's exact pixels as they are now, for refine messages; absent without the exact copy.
    virtual std::shared_ptr<const TileSource> exactTiles() const = 0;
};

} // namespace kestrova
