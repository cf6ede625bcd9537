#include "os/files/WorkFolder.h"

#include "os/files/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kestrova {

namespace {
// Seconds a folder must have stood unchanged before it can count as left over.
constexpr time_t leftoverAge = 10;
// The note of a kept folder, and the most of it that is read back.
constexpr const char* noteName = "kept";
constexpr std::size_t noteLimit = 65536;

// This user's folder at `path`, its name beginning with `prefix`, opened (never through a link) and
// locked for the caller; -1 when it is not one or another holds it.
int openAndLock(const std::filesystem::path& path, const std::string& prefix) {
    if (!path.filename().string().starts_with(prefix)) {
        return -1;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The note in an open folder, when there is one. Opened without waiting: a FIFO or a device in its place
// would otherwise hold the start until something writes to it, and only a plain file is read.
std::optional<std::string> readNote(int folder) {
    const int fd = ::openat(folder, noteName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> note;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) <= noteLimit) {
        std::string text(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        if (done == text.size()) {
            note = std::move(text);
        }
    }
    ::close(fd);
    return note;
}

bool holdsNote(int folder) {
    struct stat info {};
    return ::fstatat(folder, noteName, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

std::unique_ptr<WorkFolder> WorkFolder::make(const std::filesystem::path& parent, const std::string& prefix,
                                             std::string& problem) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        problem = AtomicFile::describe(errno);
        return nullptr;
    }
    const std::filesystem::path made(buffer.data());
    const int lock = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        problem = AtomicFile::describe(errno);
        if (lock >= 0) {
            ::close(lock);
        }
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
        return nullptr;
    }
    return std::unique_ptr<WorkFolder>(new WorkFolder(made, lock));
}

WorkFolder::WorkFolder(std::filesystem::path folder, int lock) : path_(std::move(folder)), lock_(lock) {}

WorkFolder::~WorkFolder() {
    if (!kept_) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ::close(lock_);
}

std::optional<std::string> WorkFolder::keep(std::string_view note) {
    kept_ = true;
    auto problem = AtomicFile::write(path_ / noteName, note, 0600, 0700);
    if (problem) {
        // Even an empty note keeps the folder from being taken for a leftover.
        const int fd = ::openat(lock_, noteName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return problem;
}

std::optional<std::string> WorkFolder::rename(const std::string& name) {
    const std::filesystem::path renamed = path_.parent_path() / name;
    // Never over anything standing there: a folder's rename would silently take the place of an empty one.
    int result = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, renamed.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        struct stat info {};
        if (::lstat(renamed.c_str(), &info) == 0) {
            return AtomicFile::describe(EEXIST);
        }
        result = ::rename(path_.c_str(), renamed.c_str());
    }
    if (result != 0) {
        return AtomicFile::describe(errno);
    }
    path_ = renamed;
    return std::nullopt;
}

std::vector<std::unique_ptr<WorkFolder>> WorkFolder::takeKept(const std::filesystem::path& parent,
                                                              const std::string& prefix) {
    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(parent, error), end; !error && entry != end;
         entry.increment(error)) {
        candidates.push_back(entry->path());
    }
    std::sort(candidates.begin(), candidates.end());
    std::vector<std::unique_ptr<WorkFolder>> taken;
    for (const auto& path : candidates) {
        const int fd = openAndLock(path, prefix);
        if (fd < 0) {
            continue;
        }
        auto note = readNote(fd);
        if (!note) {
            ::close(fd);
            continue;
        }
        taken.push_back(std::unique_ptr<WorkFolder>(new WorkFolder(path, fd)));
        taken.back()->note_ = std::move(*note);
    }
    return taken;
}

std::vector<std::filesystem::path> WorkFolder::removeLeftovers(const std::filesystem::path& parent,
                                                               const std::string& prefix) {
    std::vector<std::filesystem::path> removed;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(parent, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::filesystem::path path = entry->path();
        if (!path.filename().string().starts_with(prefix)) {
            continue;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
            continue;
        }
        // A folder made a moment ago may not be locked yet by the work that made it.
        if (info.st_mtime > ::time(nullptr) - leftoverAge) {
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Held while removing, so that the folder's owner cannot come back to it meanwhile. A kept folder
        // is waiting for a later start, not left over.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && !holdsNote(fd)) {
            std::error_code ignored;
            if (std::filesystem::remove_all(path, ignored) != static_cast<std::uintmax_t>(-1) && !ignored) {
                removed.push_back(path);
            }
        }
        ::close(fd);
    }
    return removed;
}

std::optional<std::string> WorkFolder::makeFolder(const std::filesystem::path& relative, mode_t mode) {
    std::filesystem::path current = path_;
    for (const auto& part : relative) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0) {
            if (errno != EEXIST) {
                return AtomicFile::describe(errno);
            }
            struct stat info {};
            if (::lstat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                return AtomicFile::describe(ENOTDIR);
            }
            continue;
        }
        if (::chmod(current.c_str(), mode) != 0) {
            return AtomicFile::describe(errno);
        }
    }
    return std::nullopt;
}

std::unique_ptr<WorkFolder::File> WorkFolder::create(const std::filesystem::path& relative,
                                                     std::string& problem) {
    const int fd =
        ::open((path_ / relative).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = AtomicFile::describe(errno);
        return nullptr;
    }
    return std::make_unique<File>(fd);
}

WorkFolder::File::~File() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<std::string> WorkFolder::File::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return AtomicFile::describe(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

std::optional<std::string> WorkFolder::File::finish(mode_t mode) {
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) {
        return AtomicFile::describe(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        return AtomicFile::describe(errno);
    }
    return std::nullopt;
}

} // namespace kestrova
