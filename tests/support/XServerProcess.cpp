#include "tests/support/XServerProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace kestrova::test {

namespace {
// X servers start in a few seconds at most; this only guards against a machine under heavy load.
constexpr auto startLimit = std::chrono::seconds(60);
} // namespace

std::optional<XServerProcess> XServerProcess::launch(std::vector<std::string> arguments) {
    auto number = DisplayNumberHold::takeFree();
    if (!number) {
        return std::nullopt;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    // "local" is the abstract socket, which the hold owns. The server writes the number it was given to
    // the descriptor once it takes clients.
    arguments.insert(arguments.end(),
                     {number->display(), "-nolisten", "local", "-displayfd", std::to_string(fds[1])});
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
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
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);

    std::string said;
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
            said.push_back(c);
        } else if (n == 1 || n == 0) {
            done = true; // a full line, or the server exited without one
        } else if (errno != EINTR) {
            done = true;
        }
    }
    ::close(fds[0]);
    XServerProcess process{pid, std::move(*number)};
    if (said != process.display().substr(1)) {
        process.stop(SIGTERM);
        return std::nullopt;
    }
    return process;
}

void XServerProcess::stop(int signal) {
    if (pid <= 0) {
        return;
    }
    ::kill(pid, signal);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

} // namespace kestrova::test
