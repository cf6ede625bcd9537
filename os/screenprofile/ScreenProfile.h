#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::ScreenProfile {

// The ICC profile that the X session has set for screen `screen` (0 for the first): the root window's
// property "_ICC_PROFILE", or "_ICC_PROFILE_<n>" for screen n above 0, as colour managers set them. Empty
// when the server cannot be reached, no profile is set, or the property is not a byte string.
// `display` is an X display name; empty means $DISPLAY.
std::vector<std::uint8_t> read(int screen, const std::string& display = {});

// The name of the property for screen `screen`.
std::string propertyName(int screen);

} // namespace kestrova::ScreenProfile
