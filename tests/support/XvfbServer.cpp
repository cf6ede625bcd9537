#include "tests/support/XvfbServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrova::test {

namespace {
// Xvfb starts in well under a second; this only guards against a machine under heavy load.
constexpr auto startLimit = std::chrono::seconds(30);
} // namespace

std::unique_ptr<XvfbServer> XvfbServer::start(int width, int height) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return nullptr;
    }
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args{"Xvfb", "-displayfd", fd,  "-noreset", "-nolisten",
                                  "tcp",  "-screen",    "0", screen};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The server goes with the test even when
        // the test crashes, so no stray server outlives a failed run.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::fcntl(fds[1], F_SETFD, 0);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        const ssize_t n = ::read(fds[0], &c, 1);
        if (n == 1 && c != '\n') {
            number.push_back(c);
        } else if (n == 1 || n == 0) {
            done = true; // a full line, or Xvfb exited without one
        } else if (errno != EINTR) {
            done = true;
        }
    }
    ::close(fds[0]);
    auto server = std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + number));
    if (number.empty()) {
        return nullptr; // the destructor of `server` stops whatever did start
    }
    return server;
}

XvfbServer::~XvfbServer() {
    stopWith(SIGTERM);
}

void XvfbServer::kill() {
    stopWith(SIGKILL);
}

void XvfbServer::stopWith(int signal) {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, signal);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

} // namespace kestrova::test
