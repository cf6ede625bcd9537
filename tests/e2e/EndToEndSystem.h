#pragma once

#include "tests/support/ChildProgram.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XorgDummyServer.h"
#include "tests/support/XvfbServer.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// The whole system on one machine, each side with a world of its own: the host program on an Xorg server
// with the dummy driver (so its virtual monitor can be lit) and a sound server of its own; the viewer
// program full-screen on an Xvfb whose screen carries a colour profile, with another sound server (so what
// the viewer plays never reaches the host's capture). Each program has its own home and XDG folders,
// pre-seeded with its identity key and the other's key in its paired list. Runs inside the private network
// namespace of avahi-namespace.sh, so the two find each other by DNS-SD over loopback only.
class EndToEndSystem {
public:
    // The viewer's screen: not a whole number of tiles down, so the last tile row is cut.
    static constexpr int viewerWidth = 1280;
    static constexpr int viewerHeight = 720;

    // The viewer's screen for this run, set before prepare (benchmarks use larger ones).
    int width = viewerWidth;
    int height = viewerHeight;

    // Why the system cannot run on this machine (Xorg needs root, the programs must have been built);
    // nothing when it can.
    static std::optional<std::string> unavailable();

    // Starts the servers and seeds the folders; `problem` says what failed when it returns false. With app
    // folders, the programs run from them (and their signatures pick their keys).
    bool prepare(std::string& problem, const std::optional<std::filesystem::path>& hostApp = std::nullopt,
                 const std::optional<std::filesystem::path>& viewerApp = std::nullopt);

    // The programs, with extra "-key value" arguments.
    bool startHost(const std::vector<std::string>& arguments = {});
    bool startViewer(const std::vector<std::string>& arguments = {});

    static std::filesystem::path hostProgram();
    static std::filesystem::path viewerProgram();

    // Logs of both programs' last lines, for failure messages.
    std::string logs() const;

    TempFolder folder;
    std::unique_ptr<XorgDummyServer> hostScreen;
    std::unique_ptr<XvfbServer> viewerScreen;
    std::unique_ptr<PulseServer> hostSound;
    std::unique_ptr<PulseServer> viewerSound;
    std::unique_ptr<ChildProgram> host;
    std::unique_ptr<ChildProgram> viewer;

    // The name sink the viewer plays into.
    static constexpr const char* viewerSink = "speakers";

private:
    std::map<std::string, std::string> environment(const std::string& who, const std::string& display,
                                                   const PulseServer& sound) const;
    std::filesystem::path home(const std::string& who) const { return folder.path() / who; }

    std::optional<std::filesystem::path> hostApp_;
    std::optional<std::filesystem::path> viewerApp_;
};

} // namespace kestrova::test
