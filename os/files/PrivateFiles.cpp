/*
 * Creates a program's own folders under a base, compares a stored file with bytes in memory, and
 * prunes old files from a folder. The three tasks share no state. Each looks at links themselves
 * instead of following them, except that the base folder and its parents are accepted as the user
 * has set them up. Pruning works on a full list gathered beforehand, so nothing is removed while
 * the folder is still being read.
 */
#include "os/files/PrivateFiles.h"

#include "os/files/AtomicFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kestrova::PrivateFiles {

namespace {

std::string failure(const std::filesystem::path& path, const std::string& why) {
    return "couldn't create " + path.string() + ": " + why;
}

struct Candidate {
    std::filesystem::path path;
    timespec modified{};
};

// Seconds decide first, then nanoseconds, then the name. Among equal times the alphabetically
// earlier name sorts first and so is kept longer.
bool newerFirst(const Candidate& a, const Candidate& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) {
        return a.modified.tv_sec > b.modified.tv_sec;
    }
    if (a.modified.tv_nsec != b.modified.tv_nsec) {
        return a.modified.tv_nsec > b.modified.tv_nsec;
    }
    return a.path.filename() < b.path.filename();
}

} // namespace

std::optional<std::string> makeFolders(const std::filesystem::path& base,
                                       const std::filesystem::path& relative) {
    if (auto problem = AtomicFile::makeFolders(base, 0700)) {
        return problem;
    }
    std::filesystem::path folder = base;
    for (const std::filesystem::path& part : relative) {
        // Refusing ".." and absolute parts keeps the result below base. A trailing slash yields an
        // empty last part, so "a/b/" is refused too.
        if (part.empty() || part == "." || part == ".." || part.is_absolute()) {
            return failure(base / relative, "not a plain folder name");
        }
        folder /= part;
        struct stat info {};
        // lstat() reports a link as a link, which the check below relies on; stat() would describe
        // the folder it points to.
        if (::lstat(folder.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                return failure(folder, AtomicFile::describe(errno));
            }
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
                return failure(folder, AtomicFile::describe(errno));
            }
            // Looked at again even after a successful mkdir(): on EEXIST someone else made the
            // entry, and it must pass the same checks as one found at the start.
            if (::lstat(folder.c_str(), &info) != 0) {
                return failure(folder, AtomicFile::describe(errno));
            }
        }
        if (S_ISLNK(info.st_mode)) {
            return failure(folder, "it is a link");
        }
        if (!S_ISDIR(info.st_mode)) {
            return failure(folder, AtomicFile::describe(ENOTDIR));
        }
        if (info.st_uid != ::geteuid()) {
            return failure(folder, "it belongs to another user");
        }
    }
    return std::nullopt;
}

bool holds(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    // Comparing sizes first spares reading a file that cannot match.
    bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<std::uintmax_t>(info.st_size) == bytes.size();
    std::array<std::uint8_t, 65536> chunk{};
    std::size_t offset = 0;
    while (same && offset < bytes.size()) {
        // For 100000 bytes the first request is 65536 and the second at most 34464, so the
        // comparison stays within `bytes`.
        const std::size_t wanted = std::min(chunk.size(), bytes.size() - offset);
        const ssize_t got = ::read(fd, chunk.data(), wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // An end of file here means the file shrank after its size was taken, which counts as
        // different.
        if (got <= 0) {
            same = false;
            break;
        }
        const auto length = static_cast<std::size_t>(got);
        same = std::equal(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(length),
                          bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        offset += length;
    }
    ::close(fd);
    return same;
}

void keepNewest(const std::filesystem::path& folder, const std::string& extension, std::size_t count,
                const std::filesystem::path& keep) {
    std::vector<Candidate> others;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        // Hidden names are the temporaries of writes in progress, not kept files.
        if (name.empty() || name.front() == '.' || name.size() <= extension.size() ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
            continue;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        // `keep` is left out of the candidates, so its age cannot get it removed.
        if (path.filename() == keep.filename() && folder / keep.filename() == keep) {
            continue;
        }
        others.push_back({path, info.st_mtim});
    }
    // One place is reserved for `keep`. With a count of 3 and five others, room is 2 and the three
    // oldest go; with a count of 0 all the others go.
    const std::size_t room = count > 0 ? count - 1 : 0;
    if (others.size() <= room) {
        return;
    }
    std::sort(others.begin(), others.end(), newerFirst);
    for (std::size_t i = room; i < others.size(); ++i) {
        ::unlink(others[i].path.c_str());
    }
}

} // namespace kestrova::PrivateFiles
