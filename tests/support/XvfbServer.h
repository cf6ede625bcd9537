#pragma once

#include "tests/support/XServerProcess.h"

#include <memory>
#include <string>
#include <utility>

namespace kestrova::test {

// An X server of a test's own: Xvfb on a display number held for it (see XServerProcess), without a reset
// when its last client leaves. Stopped when the object goes.
class XvfbServer {
public:
    // Nothing when Xvfb is missing or does not come up within a generous limit.
    static std::unique_ptr<XvfbServer> start(int width, int height);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", for connecting.
    const std::string& display() const { return process_.display(); }

    // Kills the server at once (as a crash would) and waits until it has gone. Its display number stays
    // taken until this object goes, so that a client reconnecting to it finds no server rather than the
    // next test's.
    void kill();

private:
    explicit XvfbServer(XServerProcess process) : process_(std::move(process)) {}

    XServerProcess process_;
};

} // namespace kestrova::test
