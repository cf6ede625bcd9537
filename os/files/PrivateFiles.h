#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

// Files that a program keeps for itself under one of the user's folders (such as $XDG_DATA_HOME): its own
// folders are made private and never reached through a link, so a link planted in their place cannot
// send the program's writes elsewhere.
namespace kestrova::PrivateFiles {

// Makes base/relative, folder by folder: the base with any missing parents, and each part of `relative`
// with mode 0700. A part of `relative` that exists as a link or as anything but a folder of this user is
// refused. Returns a description of the failure, or nothing on success.
std::optional<std::string> makeFolders(const std::filesystem::path& base,
                                       const std::filesystem::path& relative);

// True when the file is a regular file (not a link) whose bytes are exactly these.
bool holds(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Of the regular files in the folder whose names end in `extension`, keeps the `count` most recently
// modified and removes the others; `keep` itself is never removed, and counts among those kept. Equal
// times are ordered by name, so the same folder always loses the same files. Failures to remove are
// ignored: the next call tries again.
void keepNewest(const std::filesystem::path& folder, const std::string& extension, std::size_t count,
                const std::filesystem::path& keep);

} // namespace kestrova::PrivateFiles
