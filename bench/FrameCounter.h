#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::bench {

// A picture's number drawn into the picture itself, so that what a viewer's screen shows can be told apart
// picture by picture when it is read back. The number's 16 bits are 8×8 cells of black or white, in one
// 64×32 patch: two rows of bits, then two rows of their complements, so a patch read while half of it
// was still the previous picture's is refused rather than read as a third number. Cells this large come
// through BC7 and lossy encoders alike; each is judged by its middle.
namespace FrameCounter {

constexpr int width = 64;
constexpr int height = 32;

// Draws `number` (its low 16 bits) into 0x00RRGGBB pixels `stride` wide, with the patch's top left at (x, y).
void draw(std::vector<std::uint32_t>& pixels, int stride, int x, int y, std::uint32_t number);

// The number in a patch read back as width × height pixels of 0x00RRGGBB; nothing when its two halves
// disagree (no patch, or one caught between two pictures).
std::optional<std::uint32_t> read(const std::vector<std::uint32_t>& patch);

} // namespace FrameCounter

} // namespace kestrova::bench
