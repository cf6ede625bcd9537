#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::MachineInfo {

// The value of `key` in the text of an environment-style file such as /etc/machine-info
// (KEY=value lines; values may be quoted as in a shell, '#' lines are comments). Absent when the key
// is missing; the last assignment wins.
std::optional<std::string> value(std::string_view text, std::string_view key);

} // namespace kestrova::MachineInfo
