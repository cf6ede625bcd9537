#include "os/process/TrialStart.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrova {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto pollStep = std::chrono::milliseconds(50);
// How long an ended trial gets to go by itself before it is killed.
constexpr auto termGrace = std::chrono::seconds(2);

std::string describe(int status) {
    if (WIFEXITED(status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "ended with signal " + std::to_string(WTERMSIG(status));
    }
    return "ended";
}

// In the child between fork and exec: only async-signal-safe calls. Every descriptor from 3 up but `keep`
// is closed on exec.
void closeOthersOnExec(int keep, int highest) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd <= highest; ++fd) {
            if (fd != keep) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
    }
    ::fcntl(keep, F_SETFD, 0);
}

void closeQuietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Ends a child that failed its trial: politely, then for good. Reaps it.
void end(pid_t child) {
    ::kill(child, SIGTERM);
    const auto deadline = Clock::now() + termGrace;
    int status = 0;
    while (Clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            return;
        }
        std::this_thread::sleep_for(pollStep);
    }
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::optional<std::string> TrialStart::run(const std::filesystem::path& executable, char* const* arguments,
                                           const std::string& readyVariable, Limits limits) {
    int ready[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return "couldn't be started: " + std::string(std::strerror(errno));
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        closeQuietly(ready[0]);
        closeQuietly(ready[1]);
        return "couldn't be started: " + std::string(std::strerror(error));
    }

    // Everything the child needs is made before the fork: after it, the child may not allocate.
    const std::string prefix = readyVariable + "=";
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with(prefix)) {
            variables.emplace_back(*entry);
        }
    }
    variables.push_back(prefix + std::to_string(ready[1]));
    std::vector<char*> environment;
    for (auto& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    rlimit files{};
    const int highest =
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 65536
            ? static_cast<int>(files.rlim_cur)
            : 65536;
    const std::string path = executable.string();

    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        for (int* fd : {&ready[0], &ready[1], &report[0], &report[1]}) {
            closeQuietly(*fd);
        }
        return "couldn't be started: " + std::string(std::strerror(error));
    }
    if (child == 0) {
        closeOthersOnExec(ready[1], highest);
        ::execve(path.c_str(), arguments, environment.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t ignored = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    closeQuietly(ready[1]);
    closeQuietly(report[1]);

    // The report pipe closes on a successful exec, or carries exec's error.
    int execError = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    closeQuietly(report[0]);
    if (got == static_cast<ssize_t>(sizeof execError)) {
        closeQuietly(ready[0]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return "couldn't be started: " + std::string(std::strerror(execError));
    }

    const auto started = Clock::now();
    std::optional<Clock::time_point> upAt;
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            // What it said before it ended still lies in the pipe.
            pollfd said{ready[0], POLLIN, 0};
            char word = 0;
            if (!upAt && ready[0] >= 0 && ::poll(&said, 1, 0) > 0 && ::read(ready[0], &word, 1) > 0) {
                upAt = Clock::now();
            }
            closeQuietly(ready[0]);
            // Up, then ended as a program ends when asked to: its user quit it, which is no failure.
            if (upAt && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                return std::nullopt;
            }
            return describe(status);
        }
        const auto now = Clock::now();
        if (upAt && now - *upAt >= limits.settle) {
            closeQuietly(ready[0]);
            return std::nullopt;
        }
        if (!upAt && now - started >= limits.ready) {
            closeQuietly(ready[0]);
            end(child);
            return "didn't say it was up within " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.ready).count()) +
                   " s";
        }
        if (ready[0] < 0) {
            std::this_thread::sleep_for(pollStep);
            continue;
        }
        pollfd watch{ready[0], POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(pollStep.count())) > 0) {
            char word = 0;
            const ssize_t read = ::read(ready[0], &word, 1);
            if (read > 0 && !upAt) {
                upAt = Clock::now();
            } else if (read == 0) {
                // The pipe's other end is gone (said and closed, or never kept): only the process is
                // watched from here on.
                closeQuietly(ready[0]);
            }
        }
    }
}

} // namespace kestrova
