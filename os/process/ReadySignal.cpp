#include "os/process/ReadySignal.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrova {

std::optional<ReadySignal> ReadySignal::take(const std::string& variable) {
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string text(value);
    ::unsetenv(variable.c_str());
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (error != std::errc() || end != text.data() + text.size() || fd < 3) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return ReadySignal(fd);
}

ReadySignal::ReadySignal(ReadySignal&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadySignal& ReadySignal::operator=(ReadySignal&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ReadySignal::~ReadySignal() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void ReadySignal::send() {
    if (fd_ < 0) {
        return;
    }
    // The watcher may have gone meanwhile: the write must then fail, not raise SIGPIPE and end us. The
    // signal is held back for this thread and a SIGPIPE the write caused is taken before letting go.
    sigset_t pipeOnly;
    sigset_t before;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
    const char up = '1';
    ssize_t written = 0;
    while ((written = ::write(fd_, &up, 1)) < 0 && errno == EINTR) {
    }
    if (written < 0 && errno == EPIPE && sigismember(&before, SIGPIPE) == 0) {
        const timespec none{};
        ::sigtimedwait(&pipeOnly, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(std::exchange(fd_, -1));
}

} // namespace kestrova
