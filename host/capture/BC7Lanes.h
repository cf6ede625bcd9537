#pragma once

#include "host/capture/BC7Kernel.h"

#include <cstddef>

// The block encoder with one block per vector lane, compiled once per instruction set. Each entry point
// gives, for every block, exactly the bytes of BC7Reference::encodeBlock; callers pick one the processor
// runs.
namespace kestrova::BC7Lanes {

// Eight blocks per step; needs AVX2.
void encodeAvx2(const BC7Texels* texels, BC7Block* blocks, std::size_t count);
// Sixteen blocks per step; needs AVX-512 F, VL, BW and DQ.
void encodeAvx512(const BC7Texels* texels, BC7Block* blocks, std::size_t count);

// A block of one colour, answered at once (false, and nothing written, for any other block). Built for
// the baseline instruction set, shared by every path.
bool encodeFlat(const BC7Texels& texels, BC7Block& block);

} // namespace kestrova::BC7Lanes
