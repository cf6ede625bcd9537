#pragma once

#include "core/platform/LoginItem.h"
#include "os/settings/Arguments.h"

#include <filesystem>
#include <optional>

namespace kestrova {

// What the host's command line asks for, read from its "-key value" pairs before anything else is made:
// turning the login item off, drawing the interface into a folder, or (anything else) a normal start.
struct HostCommandLine {
    enum class Mode { normal, removeLoginItem, renderInterface };

    Mode mode = Mode::normal;
    // The folder, for renderInterface.
    std::filesystem::path folder;

    // "-removeLoginItem" with any value, or bare, wins; "-renderInterface" counts only with a folder.
    static HostCommandLine read(const Arguments& arguments);

    // The removeLoginItem mode: the login item is turned off when it is on, and left alone otherwise.
    static void removeLoginItem(LoginItem& item);
};

} // namespace kestrova
