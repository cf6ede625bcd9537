#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The desktop's display settings, as the first program of a fixed list that is installed: GNOME's
// control centre at its display page, KDE's screen module, Xfce's, LXQt's, then arandr. The command is
// an argument vector, started without a shell. Nothing when none of them is on the PATH.
std::optional<std::vector<std::string>>
displaySettingsCommand(const std::function<bool(std::string_view program)>& onPath);

} // namespace kestrova
