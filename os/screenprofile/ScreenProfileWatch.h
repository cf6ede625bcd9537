#pragma once

#include "os/dispatch/Queue.h"
#include "os/x11/XcbEventWatch.h"

#include <functional>
#include <string>

namespace kestrova {

// Tells when a screen's colour profile may have changed: a colour manager set or removed a root window
// property "_ICC_PROFILE" or "_ICC_PROFILE_<n>", or the screen was reconfigured (which can change which
// head, and so which property, describes a monitor). Read on a thread of its own with a connection of its
// own, so it does not depend on the toolkit that owns the main one; news goes to the main queue, where
// onChange runs (set it before news can come, and only there). After the object is gone no news arrives.
class ScreenProfileWatch {
public:
    // An empty display name means $DISPLAY. The queue outlives this object. Without a server it stays
    // silent.
    ScreenProfileWatch(std::string displayName, Queue& mainQueue);
    ScreenProfileWatch(const ScreenProfileWatch&) = delete;
    ScreenProfileWatch& operator=(const ScreenProfileWatch&) = delete;

    std::function<void()> onChange;

private:
    XcbEventWatch watch_;
};

} // namespace kestrova
