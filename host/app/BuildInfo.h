#pragma once

#include <optional>
#include <string>

namespace kestrova::BuildInfo {

// The version and build number this program was built as, absent when the build did not set them.
std::optional<std::string> version();
std::optional<std::string> build();

} // namespace kestrova::BuildInfo
