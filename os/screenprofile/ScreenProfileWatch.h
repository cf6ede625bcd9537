#pragma once

#include "os/dispatch/Queue.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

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
    ~ScreenProfileWatch();
    ScreenProfileWatch(const ScreenProfileWatch&) = delete;
    ScreenProfileWatch& operator=(const ScreenProfileWatch&) = delete;

    std::function<void()> onChange;

private:
    void watch();

    const std::string displayName_;
    Queue& mainQueue_;
    // Lets queued news see whether this object still exists; it runs on the main queue, where it dies.
    const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int wake_ = -1;
    std::thread watcher_;
};

} // namespace kestrova
