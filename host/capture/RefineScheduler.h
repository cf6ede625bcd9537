#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrova {

// Decides which tiles get their exact pixels sent: those unchanged for `settle` seconds that the viewer
// does not hold exactly yet, nearest the pointer first when a batch cannot take them all.
// Used on one queue only.
class RefineScheduler final {
public:
    struct TilePosition {
        int column = 0;
        int row = 0;
    };

    // Nothing has changed yet, so nothing is due.
    RefineScheduler(int tilesX, int tilesY, double settle);

    // Takes the tiles an encode reported. Returns the tiles whose exact copy went stale while their BC7
    // blocks stayed the same: the next frame must carry them so that the viewer drops that copy.
    // Indices outside the grid are ignored.
    std::vector<std::uint32_t> noteEncoded(std::span<const std::uint32_t> changed,
                                           std::span<const std::uint32_t> pixelsChanged, double now);

    // Forgets every change and every exact copy, as if just made.
    void reset();

    // Up to `budget` settled tiles, in index order or, when the budget cuts the list and the pointer is
    // on the display, nearest `near` first; marked exact as they are handed out.
    std::vector<std::uint32_t> nextBatch(double now, std::optional<TilePosition> near, int budget);

    // The tiles of a refine that never reached the viewer: they are no longer exact and settle anew from
    // `now`, so that they are sent again later. Tiles not marked exact (changed since, or reset) and
    // indices outside the grid are left alone.
    void unmark(std::span<const std::uint32_t> tiles, double now);

    // When the next tile settles (possibly in the past), or nothing when no tile is waiting to settle.
    std::optional<double> nextDue() const;

    int exactCount() const { return exactCount_; }
    int tilesX() const { return tilesX_; }
    int tilesY() const { return tilesY_; }
    double settle() const { return settle_; }

private:
    bool inGrid(std::uint32_t tile) const { return tile < lastChanged_.size(); }
    bool clearExact(std::uint32_t tile);

    int tilesX_;
    int tilesY_;
    double settle_;
    std::vector<double> lastChanged_; // +infinity: unchanged since made or reset
    std::vector<bool> exact_;
    int exactCount_ = 0;
};

} // namespace kestrova
