#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::test {

// ICC bytes of a Display P3 display profile, made independently of the code under test.
std::vector<std::uint8_t> displayP3ProfileBytes();

// A Display P3 display profile whose description is the given text, or one without any description.
std::vector<std::uint8_t> displayProfileBytesDescribed(const std::wstring& description);
std::vector<std::uint8_t> displayProfileBytesWithoutDescription();

// An sRGB display profile described by lookup tables alone, without primaries and tone curves.
std::vector<std::uint8_t> srgbProfileBytesInTables();

// An ICC profile that is no display profile (a grey input profile).
std::vector<std::uint8_t> greyProfileBytes();

// What LittleCMS makes of a Display P3 colour (0 to 1 a channel) on an sRGB screen, clipped to 0 to 1.
std::array<double, 3> displayP3ToSrgb(std::array<double, 3> rgb);

// The same for 8-bit channels, rounded.
std::array<int, 3> displayP3ToSrgb8(std::array<int, 3> rgb);

} // namespace kestrova::test
