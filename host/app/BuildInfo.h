#pragma once

#include <optional>
#include <string>

namespace kestrova::BuildInfo {

// The version and build number this program was built as (the build number: cmake/BuildNumber.cmake);
// absent only where a build leaves them empty.
std::optional<std::string> version();
std::optional<std::string> build();

} // namespace kestrova::BuildInfo
