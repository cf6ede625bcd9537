/*
 * Builds repeatable test pictures from a seed. Each picture function seeds its own TestRandom and
 * paints into a TestPicture, whose 32-bit words hold blue in the lowest byte, then green, red and
 * alpha. Every draw advances the generator's state, so the order and number of draws are part of
 * the result: adding or moving one changes what is painted after it.
 */
#pragma once

#include "host/capture/PictureView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrova::test {

// Test helper: a small deterministic generator, the same numbers on every machine and library.
class TestRandom {
public:
    explicit TestRandom(std::uint64_t seed) : state_(seed) {}
    // SplitMix64: a counter stepped by a fixed odd constant, then scrambled. Unsigned arithmetic
    // wraps, so overflow is intended and the sequence depends on the seed alone.
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // n must be positive, as it is the divisor. The result runs from 0 to n - 1.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    std::uint32_t colour() { return static_cast<std::uint32_t>(next()) | 0xFF000000U; }

private:
    std::uint64_t state_;
};

// Clamps before shifting, so that no channel spills into its neighbour's byte: bgra(300, -5, 16)
// gives 0xFFFF0010.
inline std::uint32_t bgra(int r, int g, int b) {
    auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
    return c(b) | c(g) << 8 | c(r) << 16 | 0xFF000000U;
}

inline int channel(std::uint32_t word, int shift) {
    return static_cast<int>((word >> shift) & 0xFFU);
}

// Weighted average per channel, where 0 gives a and 255 gives b; the added 127 rounds to nearest.
// Channels 10 and 20 at t = 128 give (1270 + 2560 + 127) / 255 = 15. The result is opaque whatever
// the alpha of a and b.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, int t /* 0..255 */) {
    auto m = [&](int shift) { return (channel(a, shift) * (255 - t) + channel(b, shift) * t + 127) / 255; };
    return bgra(m(16), m(8), m(0));
}

// Test helper: a BGRA picture in one tight buffer.
struct TestPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    TestPicture() = default;
    TestPicture(int w, int h, std::uint32_t fill = 0xFF000000U)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}

    std::uint32_t& at(int x, int y) {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    PictureView view() const {
        return {reinterpret_cast<const std::uint8_t*>(pixels.data()), width, height,
                static_cast<std::size_t>(width) * 4};
    }
    // Clipped on all four sides, so a rectangle may hang over an edge: x0 = -3 with w = 5 paints
    // columns 0 and 1.
    void fillRect(int x0, int y0, int w, int h, std::uint32_t c) {
        for (int y = std::max(y0, 0); y < std::min(y0 + h, height); ++y) {
            for (int x = std::max(x0, 0); x < std::min(x0 + w, width); ++x) {
                at(x, y) = c;
            }
        }
    }
};

// Anti-aliased strokes of one colour on a background, like small text.
inline void drawTextLike(TestPicture& p, TestRandom& rng, int x0, int y0, int w, int h, std::uint32_t ink,
                         std::uint32_t paper) {
    // The paper must go down first, because the soft neighbours below are only painted where a
    // pixel still equals it.
    p.fillRect(x0, y0, w, h, paper);
    for (int line = y0 + 2; line + 12 < y0 + h; line += 16) {
        for (int x = x0 + 2; x + 8 < x0 + w;) {
            const int glyph = 4 + rng.below(5);
            for (int s = 0; s < 3; ++s) {
                const bool vertical = rng.below(2) == 0;
                const int sx = x + rng.below(glyph);
                // Strokes start up to 9 rows down and run for 3 to 10 pixels, so a vertical one
                // can reach into the next line, which begins 16 rows below this one.
                const int sy = line + rng.below(10);
                const int len = 3 + rng.below(8);
                for (int i = 0; i < len; ++i) {
                    const int px = vertical ? sx : sx + i;
                    const int py = vertical ? sy + i : sy;
                    // Only the right and bottom limits are tested: strokes start inside the
                    // rectangle and grow right or down. That relies on x0 and y0 not being
                    // negative.
                    if (px < x0 + w && py < y0 + h && px < p.width && py < p.height) {
                        p.at(px, py) = ink;
                        // the soft neighbour a rasteriser leaves beside a stroke
                        const int nx = vertical ? px + 1 : px;
                        const int ny = vertical ? py : py + 1;
                        // Testing for paper keeps a soft pixel from covering ink or an earlier
                        // soft pixel. It also means that the draw below happens only for some
                        // pixels, so the number of draws depends on what is already painted.
                        if (nx < x0 + w && ny < y0 + h && nx < p.width && ny < p.height &&
                            p.at(nx, ny) == paper) {
                            p.at(nx, ny) = mix(paper, ink, 60 + rng.below(120));
                        }
                    }
                }
            }
            x += glyph + 2;
            // About one glyph in seven is followed by a wider gap, like the space between words.
            if (rng.below(7) == 0) {
                x += 5;
            }
        }
    }
}

inline TestPicture uiPicture(int width, int height, std::uint64_t seed) {
    TestRandom rng(seed);
    TestPicture p(width, height, bgra(236, 236, 238));
    // title bars, panels, buttons, text areas, a few icons with gradients
    for (int i = 0; i < std::max(4, width * height / 40000); ++i) {
        // The inner max keeps the argument of below() above zero for tiny pictures.
        const int w = 40 + rng.below(std::max(1, width / 3));
        const int h = 20 + rng.below(std::max(1, height / 4));
        const int x = rng.below(std::max(1, width));
        const int y = rng.below(std::max(1, height));
        switch (rng.below(4)) {
        case 0:
            p.fillRect(x, y, w, h, rng.colour());
            break;
        case 1:
            drawTextLike(p, rng, x, y, w, h, bgra(30, 30, 34), bgra(255, 255, 255));
            break;
        case 2: {
            const std::uint32_t a = rng.colour();
            const std::uint32_t b = rng.colour();
            // x and y come from below() and are never negative, so only the far edges need
            // clipping. The shading is scaled to the full height h, so a clipped element stops
            // before it reaches b.
            for (int yy = y; yy < std::min(y + h, height); ++yy) {
                for (int xx = x; xx < std::min(x + w, width); ++xx) {
                    p.at(xx, yy) = mix(a, b, (yy - y) * 255 / std::max(1, h - 1));
                }
            }
            break;
        }
        default:
            p.fillRect(x, y, w, 1, bgra(180, 180, 186));
            p.fillRect(x, y, 1, h, bgra(180, 180, 186));
            p.fillRect(x + 1, y + 1, w - 2, h - 2, bgra(250, 250, 250));
            drawTextLike(p, rng, x + 4, y + 4, std::min(w - 8, 120), 18, rng.colour(), bgra(250, 250, 250));
            break;
        }
    }
    return p;
}

// Smooth shapes with soft shading and fine grain, like a photograph.
inline TestPicture photoPicture(int width, int height, std::uint64_t seed) {
    TestRandom rng(seed);
    TestPicture p(width, height);
    const double fx = 2 + rng.below(5);
    const double fy = 2 + rng.below(5);
    const double phase = rng.below(100) / 10.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Dividing by a fixed 480 instead of the picture's size keeps the shapes at one scale;
            // a larger picture shows more of them.
            const double u = static_cast<double>(x) / 480.0;
            const double v = static_cast<double>(y) / 480.0;
            const double base = std::sin(u * fx + phase) * std::cos(v * fy) + std::sin((u + v) * 7.0) * 0.3;
            // One draw from -12 to 12 is shared by the three channels, so the grain changes
            // brightness rather than tint. With base between -1.3 and 1.3, red spans 11 to 245
            // before the grain, which can push it just past either end, where bgra() clamps it.
            const int grain = static_cast<int>(rng.next() % 25) - 12;
            const int r = static_cast<int>(128 + 90 * base) + grain;
            const int g = static_cast<int>(110 + 70 * std::sin(u * 3.0 + v * 2.0 + base)) + grain;
            const int b = static_cast<int>(100 + 80 * std::cos(v * 5.0 - u)) + grain;
            p.at(x, y) = bgra(r, g, b);
        }
    }
    return p;
}

inline TestPicture noisePicture(int width, int height, std::uint64_t seed) {
    TestRandom rng(seed);
    TestPicture p(width, height);
    for (auto& w : p.pixels) {
        // The whole word is random, alpha included.
        w = static_cast<std::uint32_t>(rng.next());
    }
    return p;
}

// A mixed picture with every kind of block: flat (even and odd colours), two colours, gradients, text and
// noise, in bands.
inline TestPicture mixedPicture(int width, int height, std::uint64_t seed) {
    TestRandom rng(seed);
    TestPicture p = photoPicture(width, height, seed);
    // At height 600 a band is 100 rows: five bands are painted over and the photograph shows
    // through in rows 500 to 599. Very short pictures still get bands of 4 rows, which is why the
    // loops below also test against height.
    const int band = std::max(4, height / 6);
    p.fillRect(0, 0, width / 2, band, bgra(128, 64, 200));
    p.fillRect(width / 2, 0, width - width / 2, band, bgra(127, 63, 201));
    for (int y = band; y < 2 * band && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Cells 3 pixels wide and 2 rows tall, one in three black, shifting by a cell with
            // each pair of rows, so the edges form diagonal steps.
            p.at(x, y) = ((x / 3 + y / 2) % 3 == 0) ? bgra(0, 0, 0) : bgra(255, 255, 255);
        }
    }
    for (int y = 2 * band; y < 3 * band && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.at(x, y) = bgra(x * 255 / std::max(1, width - 1), y % 256, 255 - x % 256);
        }
    }
    if (3 * band < height) {
        drawTextLike(p, rng, 0, 3 * band, width, band, bgra(20, 20, 20), bgra(245, 245, 240));
    }
    for (int y = 4 * band; y < 5 * band && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.at(x, y) = static_cast<std::uint32_t>(rng.next());
        }
    }
    return p;
}

} // namespace kestrova::test
