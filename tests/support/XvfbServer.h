#pragma once

#include "tests/support/DisplayNumberHold.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace kestrova::test {

// An X server of a test's own: Xvfb on a free display number (it picks one itself and says which), without
// a reset when its last client leaves. Stopped when the object goes.
class XvfbServer {
public:
    // Nothing when Xvfb is missing or does not come up within a generous limit.
    static std::unique_ptr<XvfbServer> start(int width, int height);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", for connecting.
    const std::string& display() const { return display_; }

    // Kills the server at once (as a crash would) and waits until it has gone. Its display number stays
    // taken until this object goes, so that a client reconnecting to it finds no server rather than the
    // next test's.
    void kill();

private:
    XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    void stopWith(int signal);

    pid_t pid_ = -1;
    std::string display_;
    DisplayNumberHold heldNumber_;
};

} // namespace kestrova::test
