#pragma once

#include "tests/support/TempFolder.h"
#include "tests/support/XServerProcess.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrova::test {

// An Xorg server of a test's own with the dummy video driver: sixteen outputs, the first lit at
// 1024 × 768 at (0, 0), the others disconnected, and a screen that can grow as far as its video memory
// (1 GiB) allows. Its configuration and log live in a temporary folder; it takes no input devices and no
// virtual terminal of its own, so several run side by side. Stopped when the object goes.
class XorgDummyServer {
public:
    // Why the server cannot run here (Xorg needs root for a configuration of its own; Xorg or the dummy
    // driver may be missing); nothing when it can.
    static std::optional<std::string> unavailable();

    // Nothing when it does not come up.
    static std::unique_ptr<XorgDummyServer> start();
    ~XorgDummyServer();
    XorgDummyServer(const XorgDummyServer&) = delete;
    XorgDummyServer& operator=(const XorgDummyServer&) = delete;

    // ":N", for connecting.
    const std::string& display() const { return process_.display(); }
    // The server's log, for failure messages.
    std::string log() const;

    // Kills the server at once (as a crash would) and waits until it has gone. Its display number stays
    // taken until this object goes, so that a client reconnecting to it finds no server rather than the
    // next test's.
    void kill();

private:
    XorgDummyServer() = default;

    TempFolder folder_;
    XServerProcess process_;
};

} // namespace kestrova::test
