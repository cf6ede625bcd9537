#pragma once

#include "tests/support/ChildProgram.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kestrova::test {

// A private bus daemon on a socket of its own (no network), started and ended by the test. As every child
// program of a test it goes with the test even when the test crashes, and its output goes to a file in
// `folder`, never to the test runner's.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder) {
        const std::string socket = (folder / "bus").string();
        address = "unix:path=" + socket;
        daemon_ = ChildProgram::start("dbus-daemon",
                                      {"--session", "--address=" + address, "--nofork", "--nopidfile"}, {},
                                      folder / "bus.log");
        // The socket's file appears before the daemon listens on it: ready once a connection is taken.
        for (int i = 0; daemon_ && i < 1000 && !accepts(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool running() const { return daemon_ != nullptr; }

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

    std::unique_ptr<ChildProgram> daemon_;
};

} // namespace kestrova::test
