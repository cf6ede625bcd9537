#pragma once

#include "core/messages/TileFormat.h"
#include "viewer/decoding/TileGrid.h"

#include <cstdint>
#include <vector>

namespace kestrova {

// The current picture's tiles as last received, in memory beside the textures: the BC7 blocks of every
// tile and the exact pixels of every refined tile. A graphics context can go (the window moved to
// another screen or into another window) and every texture with it, while the host sends again only the
// tiles that change; from these the picture is made again on the fresh context. Storage is taken on the
// first tile of each format and given back by reset(). Main thread only.
class PictureTiles {
public:
    // Forgets every tile; from now on tiles are places on `grid`.
    void reset(TileGrid grid);

    // Keeps a copy of one tile (format.bytes bytes) for the tile index; an index outside the grid is
    // a caller's fault.
    void keep(TileFormat format, std::uint32_t tile, const std::uint8_t* bytes);

    // The tile's kept bytes of that format; null when none have been kept since the last reset.
    const std::uint8_t* find(TileFormat format, std::uint32_t tile) const;

    const TileGrid& grid() const { return grid_; }

private:
    struct Store {
        std::vector<std::uint8_t> bytes; // tile-major, format.bytes each
        std::vector<bool> held;
    };

    Store& storeOf(TileFormat format);
    const Store& storeOf(TileFormat format) const;

    TileGrid grid_;
    Store blocks_;
    Store exact_;
};

} // namespace kestrova
