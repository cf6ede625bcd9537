#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kestrova::AtomicFile {

// Creates the folder and any missing parents with the given mode (existing ones are left as they are).
// Returns a description of the failure, or nothing on success.
std::optional<std::string> makeFolders(const std::filesystem::path& folder, mode_t mode);

// The same, giving the errno value of the failure (0 on success).
int createFolders(const std::filesystem::path& folder, mode_t mode);

// Replaces the file with these bytes in one step: a temporary file in the same folder (created
// exclusively, so a planted link is never followed), written, flushed to disk, then renamed over the
// old one. Readers see the old file or the new one, never a mix. Missing folders are made with
// folderMode. Returns a description of the failure, or nothing on success.
std::optional<std::string> write(const std::filesystem::path& file, std::string_view bytes, mode_t fileMode,
                                 mode_t folderMode);

// The system's text for an errno value, e.g. "Permission denied".
std::string describe(int error);

} // namespace kestrova::AtomicFile
