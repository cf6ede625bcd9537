#pragma once

#include <filesystem>
#include <string>

namespace kestrova::ProcessImage {

// Replaces the running program with `executable`, given `arguments` (a null-terminated list, argv[0]
// first) and the same environment. Every descriptor but standard input, output and error is closed in the
// new image. Returns only when that failed, with the system's description.
std::string replace(const std::filesystem::path& executable, char* const* arguments);

// Whether the file is a regular file this user may execute.
bool isExecutable(const std::filesystem::path& file);

} // namespace kestrova::ProcessImage
