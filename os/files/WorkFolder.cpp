#include "os/files/WorkFolder.h"

#include "os/files/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kestrova {

std::unique_ptr<WorkFolder> WorkFolder::make(const std::filesystem::path& parent, const std::string& prefix,
                                             std::string& problem) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        problem = AtomicFile::describe(errno);
        return nullptr;
    }
    return std::unique_ptr<WorkFolder>(new WorkFolder(std::filesystem::path(buffer.data())));
}

WorkFolder::WorkFolder(std::filesystem::path folder) : path_(std::move(folder)) {}

WorkFolder::~WorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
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
