#pragma once

#include <optional>
#include <string>
#include <xcb/xcb.h>

namespace kestrova {

// One connection to an X server and its default screen. Each thread that talks to the server keeps its
// own, so a slow request on one never holds up another.
class XcbConnection {
public:
    // Opens the display named (":1"); an empty name means $DISPLAY. Nothing when the server cannot be
    // reached.
    static std::optional<XcbConnection> open(const std::string& displayName);

    XcbConnection(XcbConnection&& other) noexcept;
    XcbConnection& operator=(XcbConnection&& other) noexcept;
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;
    ~XcbConnection();

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }

    // True once the server has gone away or the stream of requests broke; the connection is then useless.
    bool broken() const;

    // The atom for a name, created when missing; XCB_ATOM_NONE when the server does not answer.
    xcb_atom_t atom(const char* name) const;

private:
    XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen);

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

} // namespace kestrova
