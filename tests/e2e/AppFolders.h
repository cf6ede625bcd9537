#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::test {

// App folders made at test time from the programs as built, as the build's own app-folder targets make
// them: bin/<program>, Info.json and signature.json (and the host's resources/ with the viewer's zip).
namespace AppFolders {

// "Kestrova Viewer.app" in `parent` at `build`, signed with the key file. Why it failed, or nothing.
std::optional<std::string> makeViewer(const std::filesystem::path& parent,
                                      const std::filesystem::path& program, int build,
                                      const std::filesystem::path& key);

// "Kestrova.app" in `parent`, ad hoc, carrying `viewerZip` as the viewer of build `viewerBuild`.
std::optional<std::string> makeHost(const std::filesystem::path& parent, const std::filesystem::path& program,
                                    const std::filesystem::path& viewerZip, int viewerBuild);

// Zips the folder (its own name at the archive's top) into `zip`.
std::optional<std::string> zip(const std::filesystem::path& folder, const std::filesystem::path& zip);

// The "build" of an app folder's Info.json, as written.
std::string buildOf(const std::filesystem::path& app);

} // namespace AppFolders

} // namespace kestrova::test
