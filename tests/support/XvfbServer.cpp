/*
 * Turns a screen size into an Xvfb command line and leaves launching, readiness and reaping to
 * XServerProcess.
 */
#include "tests/support/XvfbServer.h"

#include <csignal>

namespace kestrova::test {

std::unique_ptr<XvfbServer> XvfbServer::start(int width, int height) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    auto process = XServerProcess::launch({"Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0", screen});
    if (!process) {
        return nullptr;
    }
    return std::unique_ptr<XvfbServer>(new XvfbServer(std::move(*process)));
}

XvfbServer::~XvfbServer() {
    // After kill() this does nothing, because stop() has already set pid to -1.
    process_.stop(SIGTERM);
}

void XvfbServer::kill() {
    process_.stop(SIGKILL);
}

} // namespace kestrova::test
