/*
 * Keeps two values per tile, the time of its last change and a flag for an exact copy handed out,
 * and derives from them which tiles to refine and when. An encode stamps the time and clears the
 * flag, a batch sets the flag, and undoing a lost batch clears it again with a fresh time. A
 * caller can wait until the due time, take a batch with that time, and repeat while something is
 * due.
 */
#include "host/capture/RefineScheduler.h"

#include "core/platform/ProgrammingError.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova {

namespace {

// Stays infinite when a finite settle time is added, so an untouched tile cannot win a minimum or
// become due.
constexpr double never = std::numeric_limits<double>::infinity();

std::uint64_t magnitude(std::int64_t value) {
    return static_cast<std::uint64_t>(value < 0 ? -value : value);
}

} // namespace

RefineScheduler::RefineScheduler(int tilesX, int tilesY, double settle)
    : tilesX_(tilesX), tilesY_(tilesY), settle_(settle) {
    if (tilesX < 0 || tilesY < 0) {
        programmingError("refine scheduler needs a grid of at least zero tiles");
    }
    const auto count = static_cast<std::size_t>(tilesX) * static_cast<std::size_t>(tilesY);
    lastChanged_.assign(count, never);
    exact_.assign(count, false);
}

// Keeps exactCount_ equal to the number of set flags, and tells whether this call cleared one. The
// index isn't checked here, so callers test inGrid first.
bool RefineScheduler::clearExact(std::uint32_t tile) {
    if (!exact_[tile]) {
        return false;
    }
    exact_[tile] = false;
    --exactCount_;
    return true;
}

std::vector<std::uint32_t> RefineScheduler::noteEncoded(std::span<const std::uint32_t> changed,
                                                        std::span<const std::uint32_t> pixelsChanged,
                                                        double now) {
    for (const std::uint32_t tile : changed) {
        if (inGrid(tile)) {
            lastChanged_[tile] = now;
            clearExact(tile);
        }
    }
    std::vector<std::uint32_t> stale;
    // Runs after the loop above on purpose: a tile in both lists has already lost its flag there
    // and is not returned as stale. A tile listed twice is returned once for the same reason.
    for (const std::uint32_t tile : pixelsChanged) {
        if (inGrid(tile)) {
            lastChanged_[tile] = now;
            if (clearExact(tile)) {
                stale.push_back(tile);
            }
        }
    }
    return stale;
}

void RefineScheduler::reset() {
    std::fill(lastChanged_.begin(), lastChanged_.end(), never);
    std::fill(exact_.begin(), exact_.end(), false);
    exactCount_ = 0;
}

// Scans the whole grid, so candidates start in index order. Handing a tile out sets its flag at
// once, which keeps it out of later batches until a change, an unmark or a reset clears it.
std::vector<std::uint32_t> RefineScheduler::nextBatch(double now, std::optional<TilePosition> near,
                                                      int budget) {
    if (budget <= 0) {
        return {};
    }
    std::vector<std::uint32_t> candidates;
    for (std::size_t tile = 0; tile < lastChanged_.size(); ++tile) {
        // Compared as nextDue() computes it, so that waking at the due time always finds the tile
        // settled. A tile unchanged since the reset never settles, whatever the settle time says.
        if (!exact_[tile] && std::isfinite(lastChanged_[tile]) && now >= lastChanged_[tile] + settle_) {
            candidates.push_back(static_cast<std::uint32_t>(tile));
        }
    }
    const auto take = std::min(candidates.size(), static_cast<std::size_t>(budget));
    // The order matters only when some candidates are left out; otherwise all go and the sort is
    // saved.
    if (near && take < candidates.size()) {
        // 64-bit unsigned: a pointer tile far off the grid must not overflow the squared distance.
        const auto distance = [this, position = *near](std::uint32_t tile) {
            // Tile index to column and row: with 10 columns, tile 23 is column 3, row 2. From a
            // pointer at column 5, row 1 its squared distance is 4 + 1 = 5.
            const std::uint64_t dx = magnitude(std::int64_t{tile % static_cast<std::uint32_t>(tilesX_)} -
                                               std::int64_t{position.column});
            const std::uint64_t dy = magnitude(std::int64_t{tile / static_cast<std::uint32_t>(tilesX_)} -
                                               std::int64_t{position.row});
            return dx * dx + dy * dy;
        };
        // Stable, so equal distances keep the lower index first.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&distance](std::uint32_t a, std::uint32_t b) { return distance(a) < distance(b); });
    }
    candidates.resize(take);
    for (const std::uint32_t tile : candidates) {
        exact_[tile] = true;
        ++exactCount_;
    }
    return candidates;
}

void RefineScheduler::unmark(std::span<const std::uint32_t> tiles, double now) {
    for (const std::uint32_t tile : tiles) {
        // The time moves only if the flag was set, so a tile that changed after the batch keeps
        // its real change time.
        if (inGrid(tile) && clearExact(tile)) {
            lastChanged_[tile] = now;
        }
    }
}

std::optional<double> RefineScheduler::nextDue() const {
    double earliest = never;
    for (std::size_t tile = 0; tile < lastChanged_.size(); ++tile) {
        if (!exact_[tile]) {
            earliest = std::min(earliest, lastChanged_[tile]);
        }
    }
    const double due = earliest + settle_;
    // A settle time of NaN or ±infinity can never be waited for: treat it like no tile waiting.
    if (!std::isfinite(due)) {
        return std::nullopt;
    }
    return due;
}

} // namespace kestrova
