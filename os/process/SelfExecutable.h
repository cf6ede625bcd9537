#pragma once

#include <filesystem>
#include <optional>

namespace kestrova::SelfExecutable {

// The running program's file, from /proc/self/exe; nothing when the system won't say.
std::optional<std::filesystem::path> path();

// The app folder the program runs from: the folder above its "bin" folder ("…/Kestrova.app" for
// "…/Kestrova.app/bin/kestrova"); nothing for a program that is not inside one.
std::optional<std::filesystem::path> appFolder(const std::filesystem::path& executable);

} // namespace kestrova::SelfExecutable
