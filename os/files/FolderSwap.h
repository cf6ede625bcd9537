#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::FolderSwap {

// Puts `replacement` where `target` is, in one step where the filesystem can (an atomic exchange, after
// which the old target lies at `replacement`'s path); elsewhere in two renames, the old target first
// moved to `parking` (and moved back when the second rename fails). Either way nothing of the old
// target is lost before the new one is in place. `replacement` and `parking` must be on the target's
// filesystem. Returns the system's description of a failure.
std::optional<std::string> replace(const std::filesystem::path& target,
                                   const std::filesystem::path& replacement,
                                   const std::filesystem::path& parking);

} // namespace kestrova::FolderSwap
