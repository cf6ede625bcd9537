#pragma once

#include "os/dispatch/Queue.h"
#include "os/display/Displays.h"
#include "os/x11/XcbConnection.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kestrova {

// The displays of an X server as RandR 1.5 monitors. News of changes is read on a thread of its own
// with a connection of its own and passed to the main queue.
class XcbDisplays final : public Displays {
public:
    // An empty display name means $DISPLAY. The queue outlives this object.
    XcbDisplays(std::string displayName, Queue& mainQueue);
    ~XcbDisplays() override;
    XcbDisplays(const XcbDisplays&) = delete;
    XcbDisplays& operator=(const XcbDisplays&) = delete;

    std::optional<std::vector<DisplayInfo>> list() override;

private:
    void watch();

    const std::string displayName_;
    Queue& mainQueue_;
    // Lets queued notices see whether this object still exists; they run on the main queue, where it dies.
    const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::mutex lock_;
    std::optional<XcbConnection> connection_;
    int wake_ = -1;
    std::thread watcher_;
};

} // namespace kestrova
