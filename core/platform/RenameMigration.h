#pragma once

#include "os/settings/Settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::RenameMigration {

inline constexpr std::string_view marker = "settingsCarriedOverFromVessa";

// Once per installation: copies each key that the program's settings do not hold yet from the
// settings it kept under its former identity (nothing when those cannot be opened). Never writes to
// the former settings, never fails. Standard::carryOverSettings finds both for the running program.
void carryOver(Settings& standard, const Settings* former, const std::vector<std::string>& keys);

} // namespace kestrova::RenameMigration
