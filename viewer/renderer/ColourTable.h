#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrova {

// How the picture shader takes Display P3 to the screen's colour: the X server does no colour management,
// so a Display P3 stream would otherwise show with the screen's primaries. A screen described by primaries
// and tone curves (sRGB among them) is reached through a matrix and its curves; any other through a
// three-dimensional lookup table. The table alone is not enough for the first kind: between its grid
// points it bends straight where the screen's curve rises steeply from black, and colours with one
// channel near black then come out many levels off.
class ColourTable {
public:
    // The exact way to a screen of primaries and curves.
    struct Shaper {
        // Row-major, from Display P3's linear light to the screen's.
        std::array<float, 9> toScreen{};
        // curveSize entries of red, green, blue (16 bits each, full range): the screen's value for the
        // linear light (i / (curveSize - 1))³. Cubed, so that the entries crowd near black, where the
        // screen's curve is steepest.
        std::vector<std::uint16_t> curves;
    };
    static constexpr int curveSize = 4096;

    // Grid points per axis; the shader interpolates between them.
    static constexpr int size = 33;

    // The table to a screen with the given ICC profile. No bytes, or bytes that are not a usable RGB
    // display profile, mean an sRGB screen.
    static ColourTable fromDisplayP3(std::span<const std::uint8_t> screenProfile);

    // size³ entries of red, green, blue (16 bits each, full range); red runs fastest, then green, then
    // blue, so the table loads as a 3D texture with red along its width.
    const std::vector<std::uint16_t>& entries() const { return entries_; }

    // The screen counted as sRGB because no usable profile was given.
    bool screenIsSrgb() const { return screenIsSrgb_; }

    // Present when the screen is one of primaries and curves; the shader then takes it over the table.
    const std::optional<Shaper>& shaper() const { return shaper_; }

private:
    std::vector<std::uint16_t> entries_;
    std::optional<Shaper> shaper_;
    bool screenIsSrgb_ = true;
};

} // namespace kestrova
