#include "os/x11/XcbRandr.h"

#include <cstddef>
#include <sys/uio.h>
#include <xcb/xcbext.h>

namespace kestrova::XcbRandr {

xcb_void_cookie_t setMonitorChecked(xcb_connection_t* connection, xcb_window_t window,
                                    const xcb_randr_monitor_info_t& monitor) {
    static const xcb_protocol_request_t request{4, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    xcb_randr_set_monitor_request_t fixed{};
    fixed.window = window;
    // The first two parts are xcb's own; each part is followed by the padding to a multiple of four.
    iovec parts[6] = {};
    parts[2].iov_base = &fixed;
    parts[2].iov_len = sizeof fixed;
    parts[3].iov_len = -parts[2].iov_len & 3;
    parts[4].iov_base = const_cast<xcb_randr_monitor_info_t*>(&monitor);
    parts[4].iov_len = static_cast<std::size_t>(xcb_randr_monitor_info_sizeof(&monitor));
    parts[5].iov_len = -parts[4].iov_len & 3;
    return {xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &request)};
}

} // namespace kestrova::XcbRandr
