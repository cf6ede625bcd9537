#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrova::IccProfileCheck {

// Reads ICC bytes as an RGB display profile that the system can draw with: the header's size field
// equals the byte count, its signature is "acsp", its class is display and its data colour space RGB,
// and colour can be converted both into it (as the screen that shows a picture) and out of it (as the
// source of a captured one). Gives the profile's description as UTF-8 (empty when it has none), or
// nothing when the bytes fail any of these. The text is the profile's own: not yet made safe to show.
// Safe to call from any thread; errors are never reported beyond the result.
std::optional<std::string> description(std::span<const std::uint8_t> bytes);

} // namespace kestrova::IccProfileCheck
