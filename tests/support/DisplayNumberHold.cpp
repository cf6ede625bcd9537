#include "tests/support/DisplayNumberHold.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace kestrova::test {

namespace {

constexpr int numbersTried = 1000;

// The number's lock file, opened (and made when missing) without following a link another user may have
// left in /tmp. A file another user made may only be opened for reading where /tmp protects its files,
// which is all a lock needs. Nothing when it cannot be opened.
int openLockFile(int number) {
    const std::string path = "/tmp/.kestrova-x-display-" + std::to_string(number) + ".lock";
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// The address of the number's socket: its path, or in the abstract namespace the same name after a zero.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;

    SocketAddress(int number, bool abstract) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        const std::size_t at = abstract ? 1 : 0;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + at, path.data(), path.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size());
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The number's abstract socket, bound and never listening; nothing when another holds it.
int bindAbstractSocket(int number) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const SocketAddress address(number, true);
    if (::bind(fd, address.get(), address.length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the number's path socket is free to take: missing, or left by a server that has gone. A
// server of another network namespace, or one started without the abstract socket, answers there.
bool pathSocketIsFree(int number) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const SocketAddress address(number, false);
    const bool free =
        ::connect(fd, address.get(), address.length) != 0 && (errno == ENOENT || errno == ECONNREFUSED);
    ::close(fd);
    return free;
}

} // namespace

std::optional<DisplayNumberHold> DisplayNumberHold::takeFree() {
    for (int number = 0; number < numbersTried; ++number) {
        const int lockFile = openLockFile(number);
        if (lockFile < 0) {
            continue;
        }
        if (::flock(lockFile, LOCK_EX | LOCK_NB) != 0) {
            ::close(lockFile);
            continue;
        }
        const int socket = bindAbstractSocket(number);
        if (socket < 0) {
            ::close(lockFile);
            continue;
        }
        if (!pathSocketIsFree(number)) {
            ::close(socket);
            ::close(lockFile);
            continue;
        }
        return DisplayNumberHold(number, lockFile, socket);
    }
    return std::nullopt;
}

DisplayNumberHold::DisplayNumberHold(int number, int lockFile, int socket)
    : display_(":"), lockFile_(lockFile), socket_(socket) {
    display_ += std::to_string(number);
}

DisplayNumberHold::~DisplayNumberHold() {
    release();
}

DisplayNumberHold::DisplayNumberHold(DisplayNumberHold&& other) noexcept
    : display_(std::exchange(other.display_, std::string())), lockFile_(std::exchange(other.lockFile_, -1)),
      socket_(std::exchange(other.socket_, -1)) {}

DisplayNumberHold& DisplayNumberHold::operator=(DisplayNumberHold&& other) noexcept {
    if (this != &other) {
        release();
        display_ = std::exchange(other.display_, std::string());
        lockFile_ = std::exchange(other.lockFile_, -1);
        socket_ = std::exchange(other.socket_, -1);
    }
    return *this;
}

void DisplayNumberHold::release() {
    // The socket first: once the lock goes, another test may take the number at once.
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    if (lockFile_ >= 0) {
        ::close(lockFile_);
        lockFile_ = -1;
    }
}

} // namespace kestrova::test
