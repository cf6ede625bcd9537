/*
 * Picks the command by asking the caller's lookup about each candidate in turn, so the list's
 * order decides when several are installed.
 */
#include "host/app/DisplaySettingsCommand.h"

namespace kestrova {

std::optional<std::vector<std::string>>
displaySettingsCommand(const std::function<bool(std::string_view program)>& onPath) {
    static const std::vector<std::vector<std::string>> candidates = {
        {"gnome-control-center", "display"},
        {"systemsettings", "kcm_kscreen"},
        {"xfce4-display-settings"},
        {"lxqt-config-monitor"},
        {"arandr"},
    };
    // Just the program name is looked up; its arguments come back with it.
    for (const auto& command : candidates) {
        if (onPath(command.front())) {
            return command;
        }
    }
    return std::nullopt;
}

} // namespace kestrova
