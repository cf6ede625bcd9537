#pragma once

#include "host/capture/PictureView.h"
#include "host/capture/PinnedTiles.h"
#include "host/capture/TileSource.h"
#include "os/dispatch/ParallelFor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrova {

// Turns captured pictures into BC7 tiles of 64 x 64 pixels, keeps the last blocks of every tile of the
// stream and tells which tiles changed; in Studio mode it also keeps an exact copy of every tile's pixels
// and tells which of those changed. Each listed tile is one task on the parallel loop.
//
// Called from one queue only; the encoder has no lock. The loop's workers touch disjoint blocks.
class BC7Encoder final : public TileSource {
public:
    // The result of one pass: ascending tile indices whose blocks changed (or were forced) and whose exact
    // pixels changed.
    struct Changes {
        std::vector<std::uint32_t> changed;
        std::vector<std::uint32_t> pixelsChanged;
        // The pass stopped part-way (the parallel loop failed). Both lists are then empty, every tile is
        // examined again by the next pass (a full pass is due) and no earlier result is trusted any more.
        bool failed = false;

        friend bool operator==(const Changes&, const Changes&) = default;
    };

    // The speed-ups (unchanged blocks skipped, the fast kernel) never change a byte of the result; turning
    // them off gives the straightforward encoder, which tests and benchmarks compare against.
    struct Options {
        bool speedUps = true;
    };

    explicit BC7Encoder(std::shared_ptr<ParallelFor> loop);
    BC7Encoder(std::shared_ptr<ParallelFor> loop, Options options);

    // A stream of width x height pixels: new, zeroed buffers for the blocks and flags (and the exact pixels
    // in Studio mode), and the next pass is a full one. Throws ProtocolError when the memory for the stream
    // cannot be had; the encoder is then unconfigured.
    void configure(int width, int height);

    // Studio mode: configure also allocates the exact-pixel copy. The copy's presence, not this flag,
    // switches the exact copy on.
    bool studio() const { return studio_; }
    void setStudio(bool on) { studio_ = on; }
    // A new zero-filled exact-pixel copy for the current tile grid; absent when it cannot be had.
    void allocatePixels();
    // Drops the exact-pixel copy; sources made over it keep theirs.
    void dropPixels() { pixels_.reset(); }
    bool hasPixels() const { return pixels_ != nullptr; }
    // The exact-pixel copy, tile t's pixel (x, y) at word t * 4096 + y * 64 + x, each B | G << 8 | R << 16
    // | 0xFF000000; max(tile count, 1) * 4096 words, or none while absent.
    std::span<const std::uint32_t> pixels() const;

    // The next pass examines every tile and reports every examined tile as changed. Set by configure and by
    // a failed pass, cleared by a pass that runs to the end.
    bool forceFull() const { return forceFull_; }
    void setForceFull(bool force) { forceFull_ = force; }

    // One pass over the candidate tiles (every tile when candidates are absent or a full pass is due). Tiles
    // at or past the tile count and repeated indices are dropped. An unconfigured encoder, an empty list
    // or a picture with a zero side give the empty value.
    Changes encode(const PictureView& picture, std::optional<std::span<const std::uint32_t>> candidates);

    // Tile t of the stored blocks: 4096 bytes. An index at or past the tile count stops the program.
    const std::uint8_t* tileBytes(std::uint32_t tile) const override;

    // The blocks and the exact pixels as they are now, as tile sources for frame and refine messages. They
    // share the buffers, and a pass never writes a buffer that a source still shares: it copies the buffer
    // first (a copy of every tile, paid only by a pass that starts while such a source is held). So a
    // source's bytes stay as they were when it was made, whatever the encoder does meanwhile. The exact
    // source has no tiles while the copy is absent.
    PinnedTiles blockTiles() const;
    PinnedTiles exactTiles() const;

    int width() const { return width_; }
    int height() const { return height_; }
    int tilesX() const { return tilesX_; }
    int tilesY() const { return tilesY_; }
    std::uint32_t tileCount() const { return tileCount_; }

    // Every tile's BC7 blocks: tile t at bytes t * 4096, block (bx, by) of it at by * 256 + bx * 16.
    std::span<const std::uint8_t> blocks() const;
    // The flag word of every tile from the last pass: bit 0 blocks changed or forced, bit 1 pixels changed.
    std::span<const std::uint32_t> dirty() const { return dirty_; }

private:
    struct Pass;

    void encodeTilePart(const Pass& pass, std::uint32_t tile, int part, int parts);
    // Marks in still_ each tile whose input matches its trusted last input, for a pass over every tile.
    void sweepStill(const Pass& pass);
    // Words from one row of the last input to the next.
    std::size_t lastInputStride() const;
    void dropCache();
    Changes failedPass();
    // Copies each buffer a tile source still shares; false when a copy cannot be had.
    bool unshareBuffers();

    std::shared_ptr<ParallelFor> loop_;
    Options options_;
    bool configured_ = false;
    int width_ = 0;
    int height_ = 0;
    int tilesX_ = 0;
    int tilesY_ = 0;
    std::uint32_t tileCount_ = 0;
    bool forceFull_ = true;
    bool studio_ = false;
    std::shared_ptr<std::vector<std::uint8_t>> blocks_;
    std::shared_ptr<std::vector<std::uint32_t>> pixels_;
    std::vector<std::uint32_t> dirty_;
    std::vector<std::uint32_t> tileList_;
    std::vector<std::uint8_t> listed_; // per tile: already in this pass's list
    // The input pixels each tile was last encoded from (alpha as captured), and whether that copy is
    // complete: a block whose pixels match it needs no encoding. Laid out as one picture of the whole tile
    // grid, row after row, so that a still screen is compared in the order both lie in memory.
    std::unique_ptr<std::uint32_t[]> lastInput_;
    std::vector<std::uint8_t> lastInputValid_;
    std::vector<std::uint8_t> still_; // per tile, from the last sweep: its input matched the last input
};

} // namespace kestrova
