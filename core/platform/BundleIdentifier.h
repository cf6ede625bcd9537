#pragma once

#include <string_view>

namespace kestrova::BundleIdentifier {

// Each program's own identity: it names its settings folder, its key folder and its autostart entry.
inline constexpr std::string_view host = "com.tolvane.kestrova";
inline constexpr std::string_view viewer = "com.tolvane.kestrova.viewer";

} // namespace kestrova::BundleIdentifier
