#pragma once

#include "os/dispatch/Queue.h"
#include "os/x11/XcbConnection.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kestrova {

// Hears an X server's events on a thread of its own with a connection of its own, so it does not depend
// on whoever owns the main one, and passes news to the main queue. After the object is gone no news
// arrives; once the server goes away there is none either.
class XcbEventWatch {
public:
    // Whether an event is news; asked on the watch's thread for every event.
    using IsNews = std::function<bool(const xcb_generic_event_t& event)>;
    // Asked once on the watch's thread with its connection: selects the events to hear and says how to
    // tell news among them, or gives no function to stay silent (the server lacks what is watched).
    using Select = std::function<IsNews(const XcbConnection& connection)>;

    // An empty display name means $DISPLAY. The queue outlives this object; onNews runs on it. Without a
    // server it stays silent.
    XcbEventWatch(std::string displayName, std::string threadName, Queue& mainQueue, Select select,
                  std::function<void()> onNews);
    ~XcbEventWatch();
    XcbEventWatch(const XcbEventWatch&) = delete;
    XcbEventWatch& operator=(const XcbEventWatch&) = delete;

private:
    void watch(const Select& select);

    const std::string displayName_;
    const std::string threadName_;
    Queue& mainQueue_;
    const std::function<void()> onNews_;
    // Lets queued news see whether this object still exists; it runs on the main queue, where it dies.
    const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int wake_ = -1;
    std::thread watcher_;
};

} // namespace kestrova
