#pragma once

#include <string_view>

namespace kestrova {

// Stops the program. For broken caller contracts only (a value that cannot be sent without being
// truncated, an index past a buffer): carrying on would put wrong bytes on the wire or in memory.
// Checked in every build type, never compiled out like assert().
[[noreturn]] void programmingError(std::string_view what);

} // namespace kestrova
