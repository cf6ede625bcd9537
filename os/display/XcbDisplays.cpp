#include "os/display/XcbDisplays.h"

#include "os/dispatch/ThreadName.h"
#include "os/display/XcbMonitors.h"
#include "os/x11/XcbReply.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/randr.h>

namespace kestrova {

XcbDisplays::XcbDisplays(std::string displayName, Queue& mainQueue)
    : displayName_(std::move(displayName)), mainQueue_(mainQueue) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watcher_ = std::thread([this] { watch(); });
}

XcbDisplays::~XcbDisplays() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    watcher_.join();
    ::close(wake_);
}

std::optional<std::vector<DisplayInfo>> XcbDisplays::list() {
    std::lock_guard guard(lock_);
    if (!connection_ || connection_->broken()) {
        connection_ = XcbConnection::open(displayName_);
    }
    if (!connection_) {
        return std::nullopt;
    }
    return XcbMonitors::query(*connection_);
}

void XcbDisplays::watch() {
    ThreadName::setCurrent("vessa.displays");
    auto connection = XcbConnection::open(displayName_);
    if (!connection) {
        return;
    }
    xcb_connection_t* c = connection->get();
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr == nullptr || !randr->present) {
        return;
    }
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    xcb_randr_select_input(c, connection->root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // Monitors added or removed by clients (virtual displays among them) are announced only as a
    // configure notice of the root window.
    const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, connection->root(), XCB_CW_EVENT_MASK, &structure);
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
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            const std::uint8_t type = event->response_type & 0x7F;
            changed = changed || type == randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                      type == randr->first_event + XCB_RANDR_NOTIFY || type == XCB_CONFIGURE_NOTIFY;
        }
        if (changed) {
            mainQueue_.async([this, alive] {
                if (alive.lock() && onReconfigured) {
                    onReconfigured();
                }
            });
        }
        if (connection->broken()) {
            return; // the server is gone: there will be no more news
        }
    }
}

} // namespace kestrova
