#pragma once

#include <filesystem>
#include <optional>

namespace kestrova::XdgFolders {

// $XDG_CONFIG_HOME, else $HOME/.config; nothing when neither gives an absolute path.
std::optional<std::filesystem::path> configHome();

// $XDG_DATA_HOME, else $HOME/.local/share; nothing when neither gives an absolute path.
std::optional<std::filesystem::path> dataHome();

// $XDG_STATE_HOME, else $HOME/.local/state; nothing when neither gives an absolute path.
std::optional<std::filesystem::path> stateHome();

} // namespace kestrova::XdgFolders
