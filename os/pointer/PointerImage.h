#pragma once

#include <cstdint>
#include <vector>

namespace kestrova {

// The pointer's picture as the system shows it: width × height pixels, one 32-bit value each, alpha in
// the top byte and red, green, blue below it, premultiplied by alpha.
struct PointerImage {
    int width = 0;
    int height = 0;
    double hotX = 0;
    double hotY = 0;
    std::vector<std::uint32_t> argb;
};

} // namespace kestrova
