#pragma once

#include "host/capture/PictureView.h"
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
        // examined again by the next pass (forceFull is set) and no earlier result is trusted any more.
        bool failed = false;

        friend bool operator==(const Changes&, const Changes&) = default;
    };

    // The exact pixels of every tile as a tile source for refine messages. It shares the buffer, so it
    // stays readable even when the encoder drops or replaces the buffer meanwhile.
    class ExactTiles final : public TileSource {
    public:
        ExactTiles() = default;
        ExactTiles(std::shared_ptr<const std::vector<std::uint32_t>> pixels, std::uint32_t tileCount);

        // Tile t's 16384 bytes. An index at or past the tile count stops the program.
        const std::uint8_t* tileBytes(std::uint32_t tile) const override;

    private:
        std::shared_ptr<const std::vector<std::uint32_t>> pixels_;
        std::uint32_t tileCount_ = 0;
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

    // A new zero-filled exact-pixel buffer for the current tile grid; absent when it cannot be had.
    void allocatePixels();

    // One pass over the candidate tiles (every tile when candidates are absent or forceFull is set). Tiles
    // at or past the tile count and repeated indices are dropped. An unconfigured encoder, an empty list
    // or a picture with a zero side give the empty value.
    Changes encode(const PictureView& picture, std::optional<std::span<const std::uint32_t>> candidates);

    // Tile t of the stored blocks: 4096 bytes. An index at or past the tile count stops the program.
    const std::uint8_t* tileBytes(std::uint32_t tile) const override;

    // The tile source over the exact pixels; one without tiles while `pixels` is absent.
    ExactTiles exactTiles() const;

    // Written by the owner: the next pass examines every tile and reports every examined tile as changed.
    bool forceFull = true;
    // Studio mode: configure also allocates `pixels`.
    bool studio = false;
    // The exact-pixel copy, tile t's pixel (x, y) at word t * 4096 + y * 64 + x, each B | G << 8 | R << 16
    // | 0xFF000000; max(tile count, 1) * 4096 words. Its presence switches the exact copy on.
    std::shared_ptr<std::vector<std::uint32_t>> pixels;

    int width() const { return width_; }
    int height() const { return height_; }
    int tilesX() const { return tilesX_; }
    int tilesY() const { return tilesY_; }
    std::uint32_t tileCount() const { return tileCount_; }

    // Every tile's BC7 blocks: tile t at bytes t * 4096, block (bx, by) of it at by * 256 + bx * 16.
    std::span<const std::uint8_t> blocks() const { return blocks_; }
    // The flag word of every tile from the last pass: bit 0 blocks changed or forced, bit 1 pixels changed.
    std::span<const std::uint32_t> dirty() const { return dirty_; }

private:
    struct Pass;

    void encodeTilePart(const Pass& pass, std::uint32_t tile, int part, int parts);
    void dropCache();

    std::shared_ptr<ParallelFor> loop_;
    Options options_;
    bool configured_ = false;
    int width_ = 0;
    int height_ = 0;
    int tilesX_ = 0;
    int tilesY_ = 0;
    std::uint32_t tileCount_ = 0;
    std::vector<std::uint8_t> blocks_;
    std::vector<std::uint32_t> dirty_;
    std::vector<std::uint32_t> tileList_;
    std::vector<std::uint8_t> listed_; // per tile: already in this pass's list
    // The input pixels each tile was last encoded from (same layout as `pixels`, alpha as captured), and
    // whether that copy is complete: a block whose pixels match it needs no encoding.
    std::unique_ptr<std::uint32_t[]> lastInput_;
    std::vector<std::uint8_t> lastInputValid_;
};

} // namespace kestrova
