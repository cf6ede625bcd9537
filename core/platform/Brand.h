/*
 * Keeps the product names and the colour palette as compile-time constants, packed as 0xRRGGBB
 * without an alpha byte. Colour::components splits such a value into fractions from 0 to 1. The
 * web address is a function instead, so its text is needed in one source file only.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrova::Brand {

inline constexpr std::string_view hostApp = "Kestrova";
inline constexpr std::string_view name = hostApp;
inline constexpr std::string_view viewerApp = "Kestrova Viewer";
inline constexpr std::string_view company = "Tolvane Software Solutions Ltd";

// The maker's web address, chosen when the build is configured.
std::string_view website();

namespace Colour {

inline constexpr std::uint32_t navy = 0x0C2E5A;
inline constexpr std::uint32_t navyRaised = 0x123A6B;
inline constexpr std::uint32_t steel = 0x35618C;
inline constexpr std::uint32_t steelLight = 0x5E86AE;
inline constexpr std::uint32_t sky = 0x89B0CE;
inline constexpr std::uint32_t mist = 0xA9BCD3;
inline constexpr std::uint32_t cream = 0xF4EFE6;
inline constexpr std::uint32_t paper = 0xFFFDF9;
inline constexpr std::uint32_t action = 0x2E6FB0;
inline constexpr std::uint32_t good = 0x5E9E79;
inline constexpr std::uint32_t caution = 0xC8913F;
inline constexpr std::uint32_t problem = 0xC0524A;

struct Components {
    double red;
    double green;
    double blue;
};

// Each 8-bit component of 0xRRGGBB over 255.
constexpr Components components(std::uint32_t rgb) {
    // For action, 0x2E6FB0, the bytes are 46, 111 and 176, giving about 0.18, 0.44 and 0.69. The
    // masks drop anything above the low 24 bits.
    return {static_cast<double>((rgb >> 16) & 0xFF) / 255.0, static_cast<double>((rgb >> 8) & 0xFF) / 255.0,
            static_cast<double>(rgb & 0xFF) / 255.0};
}

} // namespace Colour

} // namespace kestrova::Brand
