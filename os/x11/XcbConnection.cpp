/*
 * Opens, owns and closes one XCB connection. open() hands out an object only once the server has
 * answered and the wanted screen was found, so the other methods can count on both. Moving leaves
 * the source empty, fit only to be assigned to or destroyed.
 */
#include "os/x11/XcbConnection.h"

#include "os/x11/XcbReply.h"

#include <cstring>
#include <mutex>
#include <utility>

namespace kestrova {

namespace {
// Connecting reads the authority file through libXau, which keeps the file's name in a static buffer:
// two threads connecting at once may read each other's half-written name.
std::mutex connectLock;
} // namespace

std::optional<XcbConnection> XcbConnection::open(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection = nullptr;
    {
        std::lock_guard guard(connectLock);
        connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    }
    // xcb_connect() never returns null: a failure comes as a connection in an error state, which
    // still has to be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The display name picks the screen: ":0.1" gives screenNumber 1, so one step leads to the
    // second screen. With a single screen that step brings rem to 0, and open() gives up.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    // it.data points into setup data the connection owns, so the screen is gone once the
    // connection is closed.
    return XcbConnection(connection, it.data);
}

XcbConnection::XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {}

XcbConnection::XcbConnection(XcbConnection&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), screen_(std::exchange(other.screen_, nullptr)) {
}

XcbConnection& XcbConnection::operator=(XcbConnection&& other) noexcept {
    if (this != &other) {
        if (connection_ != nullptr) {
            xcb_disconnect(connection_);
        }
        connection_ = std::exchange(other.connection_, nullptr);
        screen_ = std::exchange(other.screen_, nullptr);
    }
    return *this;
}

XcbConnection::~XcbConnection() {
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

bool XcbConnection::broken() const {
    return xcb_connection_has_error(connection_) != 0;
}

// Each call waits for a round trip to the server; nothing is cached.
xcb_atom_t XcbConnection::atom(const char* name) const {
    const auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace kestrova
