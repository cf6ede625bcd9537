/*
 * Lists the displays on demand and reports when they change. The watch uses selectEvents to
 * subscribe its own connection and to tell display news from other events, and its callback ends
 * in onReconfigured. Listing goes through a second connection, kept between calls under the lock
 * and opened anew once it breaks.
 */
#include "os/display/XcbDisplays.h"

#include "os/display/XcbMonitors.h"
#include "os/x11/XcbReply.h"

#include <xcb/randr.h>

namespace kestrova {

namespace {

XcbEventWatch::IsNews selectEvents(const XcbConnection& connection) {
    xcb_connection_t* c = connection.get();
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr == nullptr || !randr->present) {
        return nullptr;
    }
    // The reply is not used, but the server has to learn which RandR version this client speaks
    // before events are selected.
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    xcb_randr_select_input(c, connection.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // Monitors added or removed by clients (virtual displays among them) are announced only as a
    // configure notice of the root window.
    const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, connection.root(), XCB_CW_EVENT_MASK, &structure);
    // The server assigns this number at run time, so the filter carries a copy of it.
    const std::uint8_t firstEvent = randr->first_event;
    return [firstEvent](const xcb_generic_event_t& event) {
        // The top bit marks events sent by another client; without it 0x96 reads as 0x16, the
        // configure notice.
        const std::uint8_t type = event.response_type & 0x7F;
        return type == firstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == firstEvent + XCB_RANDR_NOTIFY ||
               type == XCB_CONFIGURE_NOTIFY;
    };
}

} // namespace

XcbDisplays::XcbDisplays(std::string displayName, Queue& mainQueue)
    : displayName_(displayName),
      watch_(std::move(displayName), "vessa.displays", mainQueue, selectEvents, [this] {
          if (onReconfigured) {
              onReconfigured();
          }
      }) {}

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

} // namespace kestrova
