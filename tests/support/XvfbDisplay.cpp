#include "tests/support/XvfbDisplay.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrova::test {

namespace {

// Only so that a broken installation fails the test instead of hanging it; a healthy Xvfb is up in well
// under a second.
constexpr int startLimitMilliseconds = 60000;

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path == nullptr ? "/usr/bin:/bin" : path;
    std::size_t from = 0;
    while (from <= folders.size()) {
        const std::size_t to = std::min(folders.find(':', from), folders.size());
        const std::string candidate = folders.substr(from, to - from) + "/" + name;
        if (to > from && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        from = to + 1;
    }
    return {};
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

XvfbDisplay::XvfbDisplay(int width, int height) {
    const std::string program = findProgram("Xvfb");
    if (program.empty()) {
        throw std::runtime_error("Xvfb is not installed");
    }
    int pipe[2] = {-1, -1};
    if (::pipe(pipe) != 0) {
        throw std::runtime_error("no pipe for Xvfb");
    }
    const std::string fd = std::to_string(pipe[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> arguments = {"Xvfb",     "-displayfd", fd,    "-screen",    "0",  screen,
                                          "-noreset", "-nolisten",  "tcp", "+extension", "GLX"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The server goes with the test even when the test
        // crashes and never reaches its destructor.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(1);
        }
        ::close(pipe[0]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    if (pid < 0) {
        ::close(pipe[0]);
        throw std::runtime_error("Xvfb cannot be started");
    }

    // Xvfb writes its display number and a newline once it accepts connections.
    std::string number;
    pollfd ready{pipe[0], POLLIN, 0};
    char byte = 0;
    while (::poll(&ready, 1, startLimitMilliseconds) > 0 && ::read(pipe[0], &byte, 1) == 1 && byte != '\n') {
        number.push_back(byte);
    }
    ::close(pipe[0]);
    if (number.empty()) {
        stop(pid);
        throw std::runtime_error("Xvfb did not come up");
    }
    pid_ = pid;
    name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
    stop(pid_);
}

} // namespace kestrova::test
