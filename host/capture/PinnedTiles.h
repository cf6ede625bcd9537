#pragma once

#include "host/capture/TileSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova {

// The tiles of one shared buffer, tile t at bytes t * tileSize. The source shares the buffer, so it stays
// readable when its writer drops or replaces it; a writer that never writes a buffer it still shares with
// a source (the encoder copies it first) keeps the source's bytes as they were when it was made.
class PinnedTiles final : public TileSource {
public:
    PinnedTiles() = default;
    // A null buffer gives a source without tiles. A buffer smaller than its tiles stops the program.
    PinnedTiles(std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t tileSize,
                std::uint32_t tileCount);
    PinnedTiles(std::shared_ptr<const std::vector<std::uint32_t>> buffer, std::size_t tileSize,
                std::uint32_t tileCount);

    // Tile t's tileSize bytes. An index at or past the tile count stops the program.
    const std::uint8_t* tileBytes(std::uint32_t tile) const override;

    std::uint32_t tileCount() const { return tileCount_; }

private:
    PinnedTiles(std::shared_ptr<const std::uint8_t> bytes, std::size_t bufferBytes, std::size_t tileSize,
                std::uint32_t tileCount);

    std::shared_ptr<const std::uint8_t> bytes_; // shares the buffer's ownership
    std::size_t tileSize_ = 0;
    std::uint32_t tileCount_ = 0;
};

} // namespace kestrova
