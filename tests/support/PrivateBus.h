#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrova::test {

// A private bus daemon on a socket of its own (no network), started and ended by the test. It goes with
// the test even when the test crashes, and its output goes nowhere: a daemon left holding the test's
// output would keep the test runner waiting for it.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder) {
        const std::string socket = (folder / "bus").string();
        address = "unix:path=" + socket;
        const std::string addressArgument = "--address=" + address;
        const char* argv[] = {"dbus-daemon", "--session",   addressArgument.c_str(),
                              "--nofork",    "--nopidfile", nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int nowhere = ::open("/dev/null", O_WRONLY);
            ::dup2(nowhere, STDOUT_FILENO);
            ::dup2(nowhere, STDERR_FILENO);
            ::execvp("dbus-daemon", const_cast<char**>(argv));
            ::_exit(127);
        }
        // The socket's file appears before the daemon listens on it: ready once a connection is taken.
        for (int i = 0; pid_ > 0 && i < 1000 && !accepts(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return pid_ > 0; }

    std::string address;

private:
    static bool accepts(const std::string& socket) {
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un place{};
        place.sun_family = AF_UNIX;
        std::strncpy(place.sun_path, socket.c_str(), sizeof place.sun_path - 1);
        const bool connected =
            probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&place), sizeof place) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        return connected;
    }

    pid_t pid_ = -1;
};

} // namespace kestrova::test
