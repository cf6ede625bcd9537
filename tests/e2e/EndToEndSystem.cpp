/*
 * Sets up and runs a host and a viewer program side by side, each with its own home, screen and
 * sound server. prepare has to succeed before either start method is called, since those
 * dereference the screens and sound servers it creates. It also remembers the app folders, which
 * decide later where the programs are run from. The object owns the servers and programs, so those
 * started before a failure stay with it.
 */
#include "tests/e2e/EndToEndSystem.h"

#include "tests/support/ProgramEnvironment.h"
#include "tools/prepair/PrePairing.h"

#include <cstdlib>
#include <unistd.h>

namespace kestrova::test {

namespace {

const char* const folders[] = {"config", "data", "state", "cache", "runtime"};

} // namespace

std::filesystem::path EndToEndSystem::hostProgram() {
    return KESTROVA_HOST_PROGRAM;
}

std::filesystem::path EndToEndSystem::viewerProgram() {
    return KESTROVA_VIEWER_PROGRAM;
}

std::optional<std::string> EndToEndSystem::unavailable() {
    if (auto why = XorgDummyServer::unavailable()) {
        return why;
    }
    // The path is fixed at build time and may name a program that was never built, so the file
    // itself is tested for execute permission.
    if (::access(hostProgram().c_str(), X_OK) != 0) {
        return "the host program " + hostProgram().string() + " has not been built";
    }
    if (::access(viewerProgram().c_str(), X_OK) != 0) {
        return "the viewer program " + viewerProgram().string() + " has not been built";
    }
    return std::nullopt;
}

bool EndToEndSystem::prepare(std::string& problem, const std::optional<std::filesystem::path>& hostApp,
                             const std::optional<std::filesystem::path>& viewerApp) {
    hostApp_ = hostApp;
    viewerApp_ = viewerApp;
    for (const char* who : {"host", "viewer"}) {
        for (const char* name : folders) {
            std::filesystem::create_directories(home(who) / name);
            // Replaces the mode with owner-only access (0700), which the XDG rules demand of the
            // runtime folder.
            std::filesystem::permissions(home(who) / name, std::filesystem::perms::owner_all);
        }
    }
    hostScreen = XorgDummyServer::start();
    if (!hostScreen) {
        problem = "Xorg with the dummy driver did not start";
        return false;
    }
    // Takes the width and height as they are now; changing them afterwards does not resize the
    // screen.
    viewerScreen = XvfbServer::start(width, height);
    if (!viewerScreen) {
        problem = "Xvfb did not start";
        return false;
    }
    // The viewer's screen has no colour profile, as most X screens have none: the viewer offers sRGB for it
    // and the host streams the framebuffer's values as they are, so what is drawn on the host's monitor is
    // what the viewer must show.
    hostSound = PulseServer::start({"hostspeakers"});
    viewerSound = PulseServer::start({viewerSink});
    if (!hostSound || !viewerSound) {
        problem = "a PulseAudio daemon did not start";
        return false;
    }
    // Pairing is done while neither program runs, using the config and data folders made above, so
    // that both start out knowing each other.
    PrePairing::Program hostSide{home("host") / "config", home("host") / "data", hostApp, "E2E Host"};
    PrePairing::Program viewerSide{home("viewer") / "config", home("viewer") / "data", viewerApp,
                                   "E2E Viewer"};
    if (const auto failed = PrePairing::pair(hostSide, viewerSide)) {
        problem = "pairing ahead failed: " + *failed;
        return false;
    }
    return true;
}

std::map<std::string, std::string> EndToEndSystem::environment(const std::string& who,
                                                               const std::string& display,
                                                               const PulseServer& sound) const {
    return programEnvironment(home(who), display, sound.address());
}

bool EndToEndSystem::startHost(const std::vector<std::string>& arguments) {
    // With an app folder, the copy in its bin folder under the same file name is run, matching the
    // layout AppFolders makes; otherwise the program as built.
    const auto program = hostApp_ ? *hostApp_ / "bin" / hostProgram().filename() : hostProgram();
    host = ChildProgram::start(program, arguments, environment("host", hostScreen->display(), *hostSound),
                               home("host") / "log");
    return host != nullptr;
}

bool EndToEndSystem::startViewer(const std::vector<std::string>& arguments) {
    const auto program = viewerApp_ ? *viewerApp_ / "bin" / viewerProgram().filename() : viewerProgram();
    viewer =
        ChildProgram::start(program, arguments, environment("viewer", viewerScreen->display(), *viewerSound),
                            home("viewer") / "log");
    return viewer != nullptr;
}

std::string EndToEndSystem::logs() const {
    std::string text;
    // Either pointer is null until its start method has succeeded, so this can be called at any
    // point, such as in a message about a program that did not start.
    if (host) {
        text += "host log:\n" + host->tail();
    }
    if (viewer) {
        text += "viewer log:\n" + viewer->tail();
    }
    return text;
}

} // namespace kestrova::test
