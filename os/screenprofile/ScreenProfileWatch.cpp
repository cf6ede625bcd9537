#include "os/screenprofile/ScreenProfileWatch.h"

#include "os/dispatch/ThreadName.h"
#include "os/x11/XcbConnection.h"
#include "os/x11/XcbReply.h"

#include <map>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrova {

namespace {

// Whether the atom names a screen's profile property; names are asked once and remembered.
bool isProfileAtom(xcb_connection_t* c, xcb_atom_t atom, std::map<xcb_atom_t, bool>& known) {
    if (const auto found = known.find(atom); found != known.end()) {
        return found->second;
    }
    XcbReply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    bool profile = false;
    if (reply) {
        const std::string_view name(xcb_get_atom_name_name(reply.get()),
                                    static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
        profile = name == "_ICC_PROFILE" || name.starts_with("_ICC_PROFILE_");
    }
    known.emplace(atom, profile);
    return profile;
}

} // namespace

ScreenProfileWatch::ScreenProfileWatch(std::string displayName, Queue& mainQueue)
    : displayName_(std::move(displayName)), mainQueue_(mainQueue) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watcher_ = std::thread([this] { watch(); });
}

ScreenProfileWatch::~ScreenProfileWatch() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    watcher_.join();
    ::close(wake_);
}

void ScreenProfileWatch::watch() {
    ThreadName::setCurrent("vessa.viewer.profile");
    auto connection = XcbConnection::open(displayName_);
    if (!connection) {
        return;
    }
    xcb_connection_t* c = connection->get();
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, connection->root(), XCB_CW_EVENT_MASK, &events);
    xcb_flush(c);

    std::map<xcb_atom_t, bool> known;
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
            if (type == XCB_PROPERTY_NOTIFY) {
                const auto* notice = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                changed = isProfileAtom(c, notice->atom, known) || changed;
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                changed = true;
            }
        }
        if (changed) {
            mainQueue_.async([this, alive] {
                if (alive.lock() && onChange) {
                    onChange();
                }
            });
        }
        if (connection->broken()) {
            return; // the server is gone: there will be no more news
        }
    }
}

} // namespace kestrova
