#include "tests/support/XvfbServer.h"

#include "tests/support/XServerProcess.h"

#include <csignal>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrova::test {

std::unique_ptr<XvfbServer> XvfbServer::start(int width, int height) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const auto process = XServerProcess::launch(
        {"Xvfb", "-displayfd", "{fd}", "-noreset", "-nolisten", "tcp", "-screen", "0", screen});
    if (!process) {
        return nullptr;
    }
    return std::unique_ptr<XvfbServer>(new XvfbServer(process->pid, process->display));
}

XvfbServer::~XvfbServer() {
    stopWith(SIGTERM);
    if (heldNumber_ >= 0) {
        ::close(heldNumber_);
    }
}

void XvfbServer::kill() {
    stopWith(SIGKILL);
    // X servers take the lowest display number whose abstract socket they can bind, and clients try that
    // socket first: bound here but never listening, it keeps the next server off the number and refuses
    // clients, as the gone server's address should.
    heldNumber_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (heldNumber_ < 0) {
        return;
    }
    const std::string name = "/tmp/.X11-unix/X" + display_.substr(1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(heldNumber_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(heldNumber_);
        heldNumber_ = -1;
    }
}

void XvfbServer::stopWith(int signal) {
    XServerProcess process{pid_, display_};
    process.stop(signal);
    pid_ = -1;
}

} // namespace kestrova::test
