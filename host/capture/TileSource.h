#pragma once

#include <cstdint>

namespace kestrova {

// Where the packer reads a tile's bytes: the encoder's BC7 blocks or its exact-pixel copy.
class TileSource {
public:
    virtual ~TileSource() = default;

    // The bytes of tile `tile`, valid and unchanged for the duration of one pack. An index at or past the
    // source's tile count stops the program rather than read past the buffer.
    virtual const std::uint8_t* tileBytes(std::uint32_t tile) const = 0;
};

} // namespace kestrova
