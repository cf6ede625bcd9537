#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrova::test {

// A private bus daemon on a socket of its own (no network), started and ended by the test.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder) {
        const std::string socket = (folder / "bus").string();
        address = "unix:path=" + socket;
        const std::string addressArgument = "--address=" + address;
        const char* argv[] = {"dbus-daemon", "--session",   addressArgument.c_str(),
                              "--nofork",    "--nopidfile", nullptr};
        if (::posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 1000 && !std::filesystem::exists(socket); ++i) {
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
    pid_t pid_ = -1;
};

} // namespace kestrova::test
