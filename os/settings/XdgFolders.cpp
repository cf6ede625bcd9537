/*
 * Works out the user's base folders from the environment on each call; it neither creates them nor
 * checks that they exist.
 */
#include "os/settings/XdgFolders.h"

#include <cstdlib>

namespace kestrova::XdgFolders {

namespace {

// The base directory rules ignore relative paths: they would depend on the working folder.
std::optional<std::filesystem::path> absolute(const char* variable) {
    const char* value = std::getenv(variable);
    // The first character also settles the empty value, which has its terminator there and counts
    // as unset.
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> folder(const char* variable, const char* underHome) {
    if (auto set = absolute(variable)) {
        return set;
    }
    // A relative variable falls through to here as if unset: with HOME=/home/u, configHome() gives
    // /home/u/.config.
    if (auto home = absolute("HOME")) {
        return *home / underHome;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> configHome() {
    return folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> dataHome() {
    return folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> stateHome() {
    return folder("XDG_STATE_HOME", ".local/state");
}

} // namespace kestrova::XdgFolders
