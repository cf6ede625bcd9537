#pragma once

#include <array>
#include <cstdint>
#include <span>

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

// The machine paths for many blocks at a time. Plain encodes one block after another with the baseline
// instruction set (encodeBC7Baseline); the others put one block in each vector lane, eight with AVX2 and
// sixteen with AVX-512. All give the same bytes.
enum class BC7Path { plain, avx2, avx512 };

// Whether this processor runs the path.
bool bc7PathAvailable(BC7Path path);
const char* bc7PathName(BC7Path path);
// The widest path this processor runs.
BC7Path bc7FastestPath();

// blocks[i] = encodeBC7(texels[i]) for every i; the spans have the same size.
void encodeBC7Blocks(std::span<const BC7Texels> texels, std::span<BC7Block> blocks);
// The same on a chosen path, which must be available.
void encodeBC7Blocks(BC7Path path, std::span<const BC7Texels> texels, std::span<BC7Block> blocks);

} // namespace kestrova
