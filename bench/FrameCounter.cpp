/*
 * Writes a number into a picture as black and white cells and reads it back from a grab of the
 * same patch. Both directions take their positions from the same two cell functions, so a layout
 * change reaches writer and reader together.
 */
#include "bench/FrameCounter.h"

namespace kestrova::bench::FrameCounter {

namespace {

constexpr int cell = 8;
constexpr int columns = width / cell;
constexpr int bits = 16;

// Cell of bit `i`, and of its complement two rows further down.
int cellX(int i) {
    return (i % columns) * cell;
}
// Bit 9 sits at (8, 8) and its complement at (8, 24); the last complement row ends at 32, the
// patch's height.
int cellY(int i, bool complement) {
    return ((i / columns) + (complement ? 2 : 0)) * cell;
}

bool bright(std::uint32_t rgb) {
    // White sums to 765 and black to 0, so compression may shift a cell by almost half the range
    // before it is misjudged.
    const std::uint32_t sum = ((rgb >> 16) & 0xFFU) + ((rgb >> 8) & 0xFFU) + (rgb & 0xFFU);
    return sum > 3 * 128;
}

} // namespace

// The caller must keep the whole patch inside the picture, since x and y are used as given.
void draw(std::vector<std::uint32_t>& pixels, int stride, int x, int y, std::uint32_t number) {
    for (int i = 0; i < bits; ++i) {
        const bool one = ((number >> i) & 1U) != 0;
        for (const bool complement : {false, true}) {
            const std::uint32_t colour = (one != complement) ? 0x00FFFFFFU : 0x00000000U;
            for (int row = 0; row < cell; ++row) {
                for (int col = 0; col < cell; ++col) {
                    pixels[static_cast<std::size_t>(y + cellY(i, complement) + row) *
                               static_cast<std::size_t>(stride) +
                           static_cast<std::size_t>(x + cellX(i) + col)] = colour;
                }
            }
        }
    }
}

std::optional<std::uint32_t> read(const std::vector<std::uint32_t>& patch) {
    if (patch.size() != static_cast<std::size_t>(width) * height) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (int i = 0; i < bits; ++i) {
        const auto middle = [&](bool complement) {
            return bright(patch[static_cast<std::size_t>(cellY(i, complement) + cell / 2) * width +
                                static_cast<std::size_t>(cellX(i) + cell / 2)]);
        };
        const bool one = middle(false);
        if (one == middle(true)) {
            return std::nullopt;
        }
        number |= (one ? 1U : 0U) << i;
    }
    return number;
}

} // namespace kestrova::bench::FrameCounter
