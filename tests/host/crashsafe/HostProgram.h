#pragma once

#include "core/messages/Hello.h"
#include "os/crypto/X25519PrivateKey.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XorgDummyServer.h"
#include "tests/support/XvfbServer.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

class SourcedViewer;

// The host program as built, run for real on an X server and a sound server of the test's own, with its
// own home and XDG folders, listening on a free loopback port (never advertised). A viewer played by the
// test over TCP was paired with it ahead of the run. Runs one after the other share the folders, the X
// server and the sound server, as successive starts on one desktop do.
class HostProgram {
public:
    enum class Screen { xvfb, xorg };

    // Why it cannot run here; nothing when it can.
    static std::optional<std::string> unavailable(Screen screen);

    // Starts the servers and pairs the viewer; `problem` says what failed when it returns false.
    bool prepare(Screen screen, std::string& problem);

    // A run of the program with "-key value" arguments and variables over its environment; returns once it
    // accepts connections (false when it never does).
    bool start(const std::vector<std::string>& arguments = {},
               const std::map<std::string, std::string>& environment = {});

    // A viewer of this size that says hello with these features; `paired` viewers know the host.
    std::unique_ptr<SourcedViewer> connect(bool paired, ViewerFeatures features, int width = 640,
                                           int height = 480);

    // Waits for a log line of the current run containing the text; false after the limit.
    bool waitForLine(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) const;
    // How many lines of the current run contain the text.
    std::size_t countLines(const std::string& text) const;

    std::string display() const;
    std::string soundServer() const { return sound->address(); }
    std::filesystem::path stateFolder() const;
    std::string logs() const;

    TempFolder folder;
    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<XorgDummyServer> xorg;
    std::unique_ptr<PulseServer> sound;
    std::unique_ptr<ChildProgram> host;
    std::uint16_t port = 0;

private:
    std::optional<X25519PrivateKey> viewerIdentity_;
    int runs_ = 0;
};

} // namespace kestrova::test
