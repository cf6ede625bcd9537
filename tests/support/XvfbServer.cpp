#include "tests/support/XvfbServer.h"

#include "tests/support/XServerProcess.h"

#include <csignal>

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
}

void XvfbServer::kill() {
    stopWith(SIGKILL);
    heldNumber_ = DisplayNumberHold(display_);
}

void XvfbServer::stopWith(int signal) {
    XServerProcess process{pid_, display_};
    process.stop(signal);
    pid_ = -1;
}

} // namespace kestrova::test
