/*
 * Runs a thread that sleeps in poll() on two descriptors, the X connection and the eventfd wake_,
 * and turns X events into calls of onNews_ on the main queue. The destructor writes to wake_ to
 * end the thread and joins it before closing the descriptor.
 */
#include "os/x11/XcbEventWatch.h"

#include "os/dispatch/ThreadName.h"
#include "os/x11/XcbReply.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrova {

XcbEventWatch::XcbEventWatch(std::string displayName, std::string threadName, Queue& mainQueue, Select select,
                             std::function<void()> onNews)
    : displayName_(std::move(displayName)), threadName_(std::move(threadName)), mainQueue_(mainQueue),
      onNews_(std::move(onNews)) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watcher_ = std::thread([this, select = std::move(select)] { watch(select); });
}

XcbEventWatch::~XcbEventWatch() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    watcher_.join();
    ::close(wake_);
}

void XcbEventWatch::watch(const Select& select) {
    ThreadName::setCurrent(threadName_);
    auto connection = XcbConnection::open(displayName_);
    if (!connection) {
        return;
    }
    const IsNews isNews = select(*connection);
    if (!isNews) {
        return;
    }
    xcb_connection_t* c = connection->get();
    xcb_flush(c);
    std::weak_ptr<int> alive = alive_;
    while (true) {
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            return;
        }
        bool changed = false;
        // Emptied before the next poll(), which sees only the socket and not events xcb has
        // already read into its queue.
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            // isNews comes first so that `changed` cannot short-circuit it: it is asked about each
            // event, yet a burst with several news events queues one onNews_ call.
            changed = isNews(*event) || changed;
        }
        if (changed) {
            mainQueue_.async([this, alive] {
                if (alive.lock()) {
                    onNews_();
                }
            });
        }
        // A closed socket stays readable, so without this check poll() would return at once, over
        // and over.
        if (connection->broken()) {
            return; // the server is gone: there will be no more news
        }
    }
}

} // namespace kestrova
