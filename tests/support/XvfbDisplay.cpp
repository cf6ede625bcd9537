#include "tests/support/XvfbDisplay.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrova::test {

namespace {

// Only so that a broken installation fails the test instead of hanging it; a healthy Xvfb is up in well
// under a second.
constexpr int startLimitMilliseconds = 60000;

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

XvfbDisplay::XvfbDisplay(int width, int height) {
    int pipe[2] = {-1, -1};
    if (::pipe(pipe) != 0) {
        throw std::runtime_error("no pipe for Xvfb");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    const std::string fd = std::to_string(pipe[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> arguments = {"Xvfb",     "-displayfd", fd,    "-screen",    "0",  screen,
                                          "-noreset", "-nolisten",  "tcp", "+extension", "GLX"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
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
