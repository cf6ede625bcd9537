#include "tests/support/XorgDummyServer.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace kestrova::test {

namespace {

constexpr const char* server = "/usr/lib/xorg/Xorg";
constexpr const char* dummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

// Wide sync ranges, so that the modes a test adds are never refused for their timing; only the video
// memory limits how far the screen can grow.
constexpr const char* configuration = R"(Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoAddGPU" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "Card"
    Driver "dummy"
    VideoRam 1048576
EndSection
Section "Monitor"
    Identifier "Monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "Screen"
    Device "Card"
    Monitor "Monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1024x768"
        Virtual 8192 4096
    EndSubSection
EndSection
)";

} // namespace

std::optional<std::string> XorgDummyServer::unavailable() {
    if (::geteuid() != 0) {
        return "Xorg with a configuration of a test's own needs root";
    }
    if (::access(server, X_OK) != 0) {
        return std::string(server) + " is missing (package xserver-xorg-core)";
    }
    if (::access(dummyDriver, R_OK) != 0) {
        return std::string(dummyDriver) + " is missing (package xserver-xorg-video-dummy)";
    }
    // Even sharing the terminals, Xorg opens the console to find one; a container may have none.
    if (::access("/dev/tty0", R_OK | W_OK) != 0) {
        return "Xorg needs /dev/tty0, which this machine does not have";
    }
    return std::nullopt;
}

std::unique_ptr<XorgDummyServer> XorgDummyServer::start() {
    if (unavailable()) {
        return nullptr;
    }
    std::unique_ptr<XorgDummyServer> started(new XorgDummyServer());
    const auto config = started->folder_ / "xorg.conf";
    const auto configDirectory = started->folder_ / "xorg.conf.d";
    std::filesystem::create_directory(configDirectory);
    std::ofstream(config) << configuration;
    // -sharevts: no virtual terminal is switched to, so servers running side by side never take the
    // screen from each other (an Xorg whose terminal is switched away stops drawing).
    auto process =
        XServerProcess::launch({server, "-config", config.string(), "-configdir", configDirectory.string(),
                                "-logfile", (started->folder_ / "Xorg.log").string(), "-noreset", "-nolisten",
                                "tcp", "-sharevts", "-novtswitch"});
    if (!process) {
        return nullptr;
    }
    started->process_ = std::move(*process);
    return started;
}

XorgDummyServer::~XorgDummyServer() {
    process_.stop(SIGTERM);
}

void XorgDummyServer::kill() {
    process_.stop(SIGKILL);
}

std::string XorgDummyServer::log() const {
    std::ifstream in(folder_ / "Xorg.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace kestrova::test
