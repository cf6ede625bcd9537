/*
 * Holds the display awake by two independent routes, a D-Bus inhibition and a suspended X screen
 * saver, each with its own state: cookie_ for the bus, suspended_ for X. acquire() tries whichever
 * is not yet held and succeeds when at least one is; release() undoes what is held and then drops
 * both connections. The calling thread blocks while the bus service or the X server answers.
 */
#include "os/wakelock/ScreenSaverWakeLock.h"

#include "os/x11/XcbConnection.h"

#include <cstdlib>
#include <dbus/dbus.h>
#include <memory>
#include <utility>
#include <xcb/screensaver.h>

namespace kestrova {

namespace {

constexpr const char* service = "org.freedesktop.ScreenSaver";
constexpr const char* path = "/org/freedesktop/ScreenSaver";
constexpr int busTimeoutMilliseconds = 1000;

// A private connection must be closed before its last reference goes; libdbus does that by itself
// only for shared ones.
struct ConnectionCloser {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using BusPtr = std::unique_ptr<DBusConnection, ConnectionCloser>;
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

BusPtr connectBus(const std::optional<std::string>& address) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = nullptr;
    if (address) {
        // A connection opened by address has not yet said Hello to the bus, so it is registered
        // here; dbus_bus_get_private() below does both.
        connection = dbus_connection_open_private(address->c_str(), &error);
        if (connection != nullptr && !dbus_bus_register(connection, &error)) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            connection = nullptr;
        }
    } else if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
        // Without an address the library would try to start a bus of its own through X11 autolaunch.
        connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    }
    dbus_error_free(&error);
    if (connection == nullptr) {
        return nullptr;
    }
    // A connection from dbus_bus_get_private() is set to end the process when the bus goes away;
    // this turns that off, so that losing the bus does not take the program down.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return BusPtr(connection);
}

} // namespace

// Defined here so that users of the header need neither the D-Bus nor the XCB headers; the
// destructor has to follow it, where the type is complete.
struct ScreenSaverWakeLock::Connections {
    BusPtr bus;
    std::optional<XcbConnection> x;
};

ScreenSaverWakeLock::ScreenSaverWakeLock(std::string applicationName, std::string reason,
                                         std::string displayName, std::optional<std::string> busAddress)
    : applicationName_(std::move(applicationName)), reason_(std::move(reason)),
      displayName_(std::move(displayName)), busAddress_(std::move(busAddress)) {}

ScreenSaverWakeLock::~ScreenSaverWakeLock() {
    release();
}

bool ScreenSaverWakeLock::acquire() {
    if (connections_ == nullptr) {
        connections_ = std::make_unique<Connections>();
    }
    // Both results are worked out before they are compared, so the X route is tried even when the
    // bus one worked. A half already held is left alone: after a first call that got only X, a
    // second asks the bus again and skips suspend().
    const bool viaBus = cookie_.has_value() || inhibit();
    const bool viaX = suspended_ || suspend(true);
    if (!viaBus && !viaX) {
        release();
        return false;
    }
    return true;
}

void ScreenSaverWakeLock::release() {
    if (connections_ == nullptr) {
        return;
    }
    if (cookie_) {
        uninhibit();
    }
    if (suspended_) {
        suspend(false);
    }
    connections_.reset();
}

bool ScreenSaverWakeLock::inhibit() {
    connections_->bus = connectBus(busAddress_);
    if (!connections_->bus) {
        return false;
    }
    MessagePtr call(dbus_message_new_method_call(service, path, service, "Inhibit"));
    if (!call) {
        return false;
    }
    const char* name = applicationName_.c_str();
    const char* why = reason_.c_str();
    if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &why,
                                  DBUS_TYPE_INVALID)) {
        return false;
    }
    DBusError error;
    dbus_error_init(&error);
    MessagePtr reply(dbus_connection_send_with_reply_and_block(connections_->bus.get(), call.get(),
                                                               busTimeoutMilliseconds, &error));
    dbus_uint32_t cookie = 0;
    // A timeout, an absent service and an error answer all end up here as a null reply, since
    // libdbus turns an error answer into `error`.
    const bool ok =
        reply && dbus_message_get_args(reply.get(), &error, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
    dbus_error_free(&error);
    if (!ok) {
        connections_->bus.reset();
        return false;
    }
    cookie_ = cookie;
    return true;
}

void ScreenSaverWakeLock::uninhibit() {
    if (connections_->bus) {
        MessagePtr call(dbus_message_new_method_call(service, path, service, "UnInhibit"));
        dbus_uint32_t cookie = *cookie_;
        if (call && dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID)) {
            DBusError error;
            dbus_error_init(&error);
            // Blocking gets the message sent before the connection is closed; the answer itself is
            // not looked at.
            MessagePtr reply(dbus_connection_send_with_reply_and_block(connections_->bus.get(), call.get(),
                                                                       busTimeoutMilliseconds, &error));
            dbus_error_free(&error);
        }
        connections_->bus.reset();
    }
    cookie_.reset();
}

bool ScreenSaverWakeLock::suspend(bool on) {
    if (on) {
        connections_->x = XcbConnection::open(displayName_);
        if (!connections_->x) {
            return false;
        }
    }
    if (!connections_->x) {
        suspended_ = false;
        return false;
    }
    xcb_connection_t* c = connections_->x->get();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_screensaver_id);
    bool done = false;
    if (extension != nullptr && extension->present != 0) {
        // The checked request waits for the server's verdict: a null error means it was accepted,
        // and free() takes null.
        xcb_generic_error_t* error = xcb_request_check(c, xcb_screensaver_suspend_checked(c, on ? 1U : 0U));
        done = error == nullptr;
        std::free(error);
    }
    if (on) {
        suspended_ = done;
        if (!done) {
            connections_->x.reset();
        }
    } else {
        suspended_ = false;
        connections_->x.reset();
    }
    return done;
}

} // namespace kestrova
