#pragma once

#include "core/messages/StreamConfig.h"

#include <cstdint>

namespace kestrova {

// The columns and rows of 64×64 tiles of one stream size. A tile index only means a place on the picture
// together with the grid it was checked against.
struct TileGrid {
    int tilesX = 0;
    int tilesY = 0;

    static TileGrid of(const StreamConfig& config) { return TileGrid{config.tilesX(), config.tilesY()}; }

    std::uint64_t total() const {
        const auto side = [](int tiles) { return static_cast<std::uint64_t>(tiles > 0 ? tiles : 0); };
        return side(tilesX) * side(tilesY);
    }

    friend bool operator==(const TileGrid&, const TileGrid&) = default;
};

} // namespace kestrova
