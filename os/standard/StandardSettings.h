#pragma once

#include "os/settings/Arguments.h"
#include "os/settings/Settings.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::StandardSettings {

// Opens the program's own settings, <config home>/<identifier>/settings.json with the command line
// over them, and keeps them for the whole run. Called once at the start of main.
void open(std::string_view bundleIdentifier, Arguments arguments);

// The settings opened above; calling this first is a programming error.
Settings& get();
const std::string& bundleIdentifier();

// Where the settings of another identity (a former settings suite) lie: beside ours.
std::filesystem::path suitePath(std::string_view suite);

} // namespace kestrova::StandardSettings
