#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// A three-dimensional lookup table from Display P3 to the screen's colour, for the picture shader: the
// X server does no colour management, so a Display P3 stream would otherwise show with the screen's
// primaries.
class ColourTable {
public:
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

private:
    std::vector<std::uint16_t> entries_;
    bool screenIsSrgb_ = true;
};

} // namespace kestrova
