#pragma once

#include "host/capture/BC7Kernel.h"

#include <cstddef>
#include <cstdint>

// The block encoder with one block per vector lane, compiled once per instruction set. Each entry point
// gives, for every block, exactly the bytes of BC7Reference::encodeBlock; callers pick one the processor
// runs.
namespace kestrova::BC7Lanes {

// Eight blocks per step; needs AVX2.
void encodeAvx2(const BC7Texels* texels, BC7Block* blocks, std::size_t count);
// Sixteen blocks per step; needs AVX-512 F, VL, BW and DQ.
void encodeAvx512(const BC7Texels* texels, BC7Block* blocks, std::size_t count);

// The block whose every pixel has this colour (the top byte is ignored). Built for the baseline
// instruction set, shared by every path.
void encodeFlat(std::uint32_t colour, BC7Block& block);

} // namespace kestrova::BC7Lanes
