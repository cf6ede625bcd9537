#include "os/files/WorkFolder.h"

#include "os/files/AtomicFile.h"

#include <cerrno>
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
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    ::close(lock_);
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
        // Held while removing, so that the folder's owner cannot come back to it meanwhile.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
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
