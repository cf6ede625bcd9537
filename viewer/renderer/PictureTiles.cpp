/*
 * Holds a copy of received tiles in two stores, one for BC7 blocks and one for exact pixels, each
 * a flat array indexed by tile with a flag per tile. reset() sets the grid that sizes them, so it
 * has to come before the first keep().
 */
#include "viewer/renderer/PictureTiles.h"

#include "core/platform/ProgrammingError.h"

#include <algorithm>

namespace kestrova {

void PictureTiles::reset(TileGrid grid) {
    grid_ = grid;
    // Swapped out rather than cleared, so a large picture's memory goes back at once.
    Store().bytes.swap(blocks_.bytes);
    Store().bytes.swap(exact_.bytes);
    blocks_.held.clear();
    exact_.held.clear();
    blocks_.held.shrink_to_fit();
    exact_.held.shrink_to_fit();
}

PictureTiles::Store& PictureTiles::storeOf(TileFormat format) {
    return format == TileFormat::bc7 ? blocks_ : exact_;
}

const PictureTiles::Store& PictureTiles::storeOf(TileFormat format) const {
    return format == TileFormat::bc7 ? blocks_ : exact_;
}

void PictureTiles::keep(TileFormat format, std::uint32_t tile, const std::uint8_t* bytes) {
    if (tile >= grid_.total()) {
        programmingError("kept tile outside the picture");
    }
    Store& store = storeOf(format);
    const auto size = static_cast<std::size_t>(format.bytes);
    if (store.held.empty()) {
        // Sized for the whole grid at once, so later tiles only copy into place: BGRA tile 3
        // starts at byte 3 × 16384 = 49152.
        store.bytes.assign(static_cast<std::size_t>(grid_.total()) * size, 0);
        store.held.assign(static_cast<std::size_t>(grid_.total()), false);
    }
    std::copy_n(bytes, size, store.bytes.begin() + static_cast<std::ptrdiff_t>(tile * size));
    store.held[tile] = true;
}

const std::uint8_t* PictureTiles::find(TileFormat format, std::uint32_t tile) const {
    const Store& store = storeOf(format);
    // The size test also covers a store that has kept nothing yet, whose flag list is empty.
    if (tile >= store.held.size() || !store.held[tile]) {
        return nullptr;
    }
    return store.bytes.data() + static_cast<std::size_t>(tile) * static_cast<std::size_t>(format.bytes);
}

} // namespace kestrova
