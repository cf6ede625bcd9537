#pragma once

#include <cstdint>
#include <span>

namespace kestrova::SrgbProfile {

// The ICC bytes of LittleCMS's built-in sRGB display profile: the profile a screen without one of its own is
// taken to have, since X draws the framebuffer's values unconverted. Made once; the same bytes in every run
// (the creation date in the header is fixed), so a peer that compares profiles by their bytes sees one
// profile, however often and whenever it is offered. Safe to call from any thread.
std::span<const std::uint8_t> bytes();

} // namespace kestrova::SrgbProfile
