#pragma once

#include <xcb/randr.h>

namespace kestrova::XcbRandr {

// RRSetMonitor, checked. libxcb 1.15's own xcb_randr_set_monitor leaves the length of the request's
// trailing padding unset, so a call may send a garbage length and lose the connection; this sends the
// same request with every part measured.
xcb_void_cookie_t setMonitorChecked(xcb_connection_t* connection, xcb_window_t window,
                                    const xcb_randr_monitor_info_t& monitor);

} // namespace kestrova::XcbRandr
