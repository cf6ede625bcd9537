#pragma once

#include "os/settings/Settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::RenameMigration {

inline constexpr std::string_view marker = "settingsCarriedOverFromVessa";

// Once per installation: copies each key that the program's settings do not hold yet from the
// settings it kept under its former identity. Never writes to the former settings, never fails.
void carryOver(const std::vector<std::string>& keys, std::string_view formerSuite);

// The same between given settings; former is nothing when the former settings cannot be opened.
void carryOver(Settings& standard, const Settings* former, const std::vector<std::string>& keys);

} // namespace kestrova::RenameMigration
