/*
 * Replaces files by writing a hidden temporary beside the target and renaming it into place,
 * making the folders first where needed. Failures travel inside as errno values and become text at
 * the edge, so other code can use either form through createFolders() or makeFolders().
 */
#include "os/files/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kestrova::AtomicFile {

namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
    std::string text(what);
    text.append(" ");
    text.append(path.string());
    text.append(": ");
    text.append(describe(error));
    return text;
}

// Loops because write() may take just part of the bytes. On false, errno still holds the cause for
// the caller to read.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The rename is only durable once the folder's entry is on disk too.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string describe(int error) {
    return std::generic_category().message(error);
}

int createFolders(const std::filesystem::path& folder, mode_t mode) {
    // A bare file name has an empty parent path, which needs no folder.
    if (folder.empty()) {
        return 0;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    }
    const std::filesystem::path parent = folder.parent_path();
    // The root is its own parent, which ends the recursion. For /a/b/c with /a present, the calls
    // climb to /a, then make b and c on the way back.
    if (parent != folder) {
        if (const int error = createFolders(parent, mode)) {
            return error;
        }
    }
    // EEXIST passes because another process may have made the folder since the stat() above.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        return errno;
    }
    return 0;
}

std::optional<std::string> makeFolders(const std::filesystem::path& folder, mode_t mode) {
    if (const int error = createFolders(folder, mode)) {
        return failure("couldn't create", folder, error);
    }
    return std::nullopt;
}

std::optional<std::string> write(const std::filesystem::path& file, std::string_view bytes, mode_t fileMode,
                                 mode_t folderMode) {
    const std::filesystem::path folder = file.parent_path();
    if (auto problem = makeFolders(folder, folderMode)) {
        return problem;
    }
    // The temporary for notes.txt is .notes.txt.XXXXXX, with the last six characters filled in by
    // mkostemp(). It shares the target's folder because rename() cannot cross filesystems.
    std::string hidden(".");
    hidden.append(file.filename().string());
    hidden.append(".XXXXXX");
    const std::string pattern = (folder / hidden).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return failure("couldn't write", file, errno);
    }
    const std::filesystem::path temporary(name.data());
    int error = 0;
    // fchmod() sets the mode exactly, whatever the umask. The data is flushed before the rename,
    // so that after a crash the new name does not stand for unwritten content.
    if (::fchmod(fd, fileMode) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) {
        error = errno;
    }
    // An earlier error is kept, since it is the first cause.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return failure("couldn't write", file, error);
    }
    syncFolder(folder);
    return std::nullopt;
}

} // namespace kestrova::AtomicFile
