#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrova::test {

// Plain bilinear scaling of 0x..RRGGBB pixels over pixel centres, edges repeated: what mirror scaling
// should give, written for clarity instead of speed. Returns the value of one channel (shift 16, 8, 0)
// of output pixel (x, y) of a width × height output.
inline double referenceBilinear(const std::vector<std::uint32_t>& source, int sourceWidth, int sourceHeight,
                                int width, int height, int x, int y, int shift) {
    const double u = (x + 0.5) * sourceWidth / width - 0.5;
    const double v = (y + 0.5) * sourceHeight / height - 0.5;
    const int x0 = static_cast<int>(std::floor(u));
    const int y0 = static_cast<int>(std::floor(v));
    const double fx = u - x0;
    const double fy = v - y0;
    const auto at = [&](int px, int py) {
        px = std::clamp(px, 0, sourceWidth - 1);
        py = std::clamp(py, 0, sourceHeight - 1);
        return double((source[static_cast<std::size_t>(py) * sourceWidth + px] >> shift) & 0xFF);
    };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
           fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// A source with smooth gradients and hard-edged blocks.
inline std::vector<std::uint32_t> testPattern(int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t r = static_cast<std::uint32_t>(x * 255 / std::max(1, width - 1));
            const std::uint32_t g = static_cast<std::uint32_t>(y * 255 / std::max(1, height - 1));
            const std::uint32_t b = ((x / 8 + y / 8) % 2) * 255;
            pixels[static_cast<std::size_t>(y) * width + x] = (r << 16) | (g << 8) | b;
        }
    }
    return pixels;
}

} // namespace kestrova::test
