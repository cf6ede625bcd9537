#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrova::BlockDecoder {

// The two BC7 modes the host writes (1 and 6), decoded on the processor. A software renderer decodes a
// block for every pixel it composes, over and over; here each block's endpoints are worked out once. The
// result is the format's exact value, the same as any conforming decoder gives: every value is an integer
// interpolation of integer endpoints.

// Whether every block of the tile (256 blocks of 16 bytes, 16 rows of 16) is of mode 1 or 6.
bool decodable(const std::uint8_t* tile);

// Decodes a 64×64 tile into BGRA pixels, as exact tiles come (alpha always 255): row y of the tile at
// bgra + y × rowBytes.
// Blocks of other modes come out black.
void decodeTile(const std::uint8_t* tile, std::uint8_t* bgra, std::ptrdiff_t rowBytes);

} // namespace kestrova::BlockDecoder
