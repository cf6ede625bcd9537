#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::Trash {

// Moves a file or folder to the user's trash on its own filesystem, in the freedesktop.org Trash layout: the
// home trash ($XDG_DATA_HOME/Trash) when the item lies on the same filesystem as `dataHome`, otherwise the
// top folder's "$topdir/.Trash/$uid" (when the administrator provided a sticky .Trash) or
// "$topdir/.Trash-$uid". A ".trashinfo" file records where the item came from and when, so the desktop's
// trash can restore it. Nothing is ever copied across filesystems. Returns where the item went, or the
// system's description of the failure in `problem`.
std::optional<std::filesystem::path> moveToTrash(const std::filesystem::path& item,
                                                 const std::filesystem::path& dataHome, std::string& problem);

// The trash's form of a path in a ".trashinfo" file: bytes other than unreserved characters and "/"
// percent-encoded.
std::string encodePath(const std::string& path);

} // namespace kestrova::Trash
