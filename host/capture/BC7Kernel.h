#pragma once

#include <array>
#include <cstdint>

namespace kestrova {

// The 16 pixels of one 4 x 4 block in raster order, each B | G << 8 | R << 16 (the top byte is ignored).
using BC7Texels = std::array<std::uint32_t, 16>;

// One 16-byte BC7 block.
using BC7Block = std::array<std::uint8_t, 16>;

// Encodes one block as BC7 mode 6, or mode 1 where that reproduces it better. A pure function of the
// block's colours: the same texels always give the same bytes, on every machine and thread count, and
// the result equals BC7Reference::encodeBlock bit for bit.
BC7Block encodeBC7(const BC7Texels& texels);

// The same function restricted to the baseline x86-64 instruction set, whatever the processor offers; for
// checking that both machine paths give the same bytes.
BC7Block encodeBC7Baseline(const BC7Texels& texels);

} // namespace kestrova
