/*
 * Puts a folder in another's place with one atomic exchange, or with two renames and a way back
 * where the exchange is unsupported. Success looks the same in both cases, so a caller that wants
 * the old target must look at both the replacement and the parking path.
 */
#include "os/files/FolderSwap.h"

#include "os/files/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace kestrova::FolderSwap {

std::optional<std::string> replace(const std::filesystem::path& target,
                                   const std::filesystem::path& replacement,
                                   const std::filesystem::path& parking) {
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        return std::nullopt;
    }
    // Filesystems without the exchange say so with EINVAL; anything else is a real failure.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return AtomicFile::describe(errno);
    }
    if (::rename(target.c_str(), parking.c_str()) != 0) {
        return AtomicFile::describe(errno);
    }
    if (::rename(replacement.c_str(), target.c_str()) != 0) {
        // Saved first, because the rename that restores the target can overwrite errno.
        const int error = errno;
        ::rename(parking.c_str(), target.c_str());
        return AtomicFile::describe(error);
    }
    return std::nullopt;
}

} // namespace kestrova::FolderSwap
