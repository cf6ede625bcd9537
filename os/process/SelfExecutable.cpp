/*
 * Finds the running program through its /proc link and derives the enclosing app folder purely
 * from the path's text, without touching the disk.
 */
#include "os/process/SelfExecutable.h"

#include <system_error>

namespace kestrova::SelfExecutable {

std::optional<std::filesystem::path> path() {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || target.empty()) {
        return std::nullopt;
    }
    return target;
}

std::optional<std::filesystem::path> appFolder(const std::filesystem::path& executable) {
    const std::filesystem::path bin = executable.parent_path();
    if (bin.filename() != "bin" || bin.parent_path() == bin) {
        return std::nullopt;
    }
    const std::filesystem::path folder = bin.parent_path();
    // A folder named just ".app" is refused: std::filesystem treats that as a name without an
    // extension.
    if (folder.extension() != ".app") {
        return std::nullopt;
    }
    return folder;
}

} // namespace kestrova::SelfExecutable
