#pragma once

#include "os/dispatch/Queue.h"
#include "os/display/Displays.h"
#include "os/x11/XcbConnection.h"
#include "os/x11/XcbEventWatch.h"

#include <mutex>
#include <optional>
#include <string>

namespace kestrova {

// The displays of an X server as RandR 1.5 monitors. News of changes is read on a thread of its own
// with a connection of its own and passed to the main queue.
class XcbDisplays final : public Displays {
public:
    // An empty display name means $DISPLAY. The queue outlives this object.
    XcbDisplays(std::string displayName, Queue& mainQueue);
    XcbDisplays(const XcbDisplays&) = delete;
    XcbDisplays& operator=(const XcbDisplays&) = delete;

    std::optional<std::vector<DisplayInfo>> list() override;

private:
    const std::string displayName_;
    std::mutex lock_;
    std::optional<XcbConnection> connection_;
    // Last, so that its thread ends before the rest goes.
    XcbEventWatch watch_;
};

} // namespace kestrova
