#pragma once

#include <array>
#include <cstdint>

namespace kestrova::test {

// A BC7 block in mode 6 with both endpoints the same colour: decodes to exactly that colour wherever the
// channels share one parity bit (all even, say).
inline std::array<std::uint8_t, 16> solidBlock(int red, int green, int blue) {
    std::array<std::uint8_t, 16> block{};
    int at = 0;
    const auto put = [&](int value, int bits) {
        for (int bit = 0; bit < bits; ++bit, ++at) {
            if (((value >> bit) & 1) != 0) {
                block[static_cast<std::size_t>(at / 8)] |= static_cast<std::uint8_t>(1 << (at % 8));
            }
        }
    };
    put(1 << 6, 7);
    for (const int channel : {red, green, blue}) {
        put(channel >> 1, 7);
        put(channel >> 1, 7);
    }
    put(127, 7); // alpha endpoints, unused by the picture
    put(127, 7);
    return block;
}

} // namespace kestrova::test
