/*
 * Serves one host name over D-Bus from a thread of its own. The constructor connects, takes the
 * bus name and starts the thread; a failure to connect or to get the name is reported to the
 * running test. The thread then answers property reads until the destructor raises the stop flag,
 * joins it and closes the connection. `pretty_` is set before the thread starts and not changed
 * after, so it needs no lock.
 */
#pragma once

#include <atomic>
#include <dbus/dbus.h>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace kestrova::test {

// Answers Properties.Get for org.freedesktop.hostname1's PrettyHostname, as systemd-hostnamed does.
class FakeHostnamed {
public:
    FakeHostnamed(const std::string& address, std::string prettyName) : pretty_(std::move(prettyName)) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        // A connection opened by address has to register with the bus before it may ask for a
        // name. With queueing off, a name already taken shows up at once as a failure.
        if (connection_ == nullptr || !dbus_bus_register(connection_, &error) ||
            dbus_bus_request_name(connection_, "org.freedesktop.hostname1", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                  &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            ADD_FAILURE() << "could not own the name: " << (error.message ? error.message : "");
        }
        dbus_error_free(&error);
        if (connection_ == nullptr) {
            return; // the failure is reported; without a connection there is nothing to serve
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeHostnamed() {
        stop_ = true;
        if (thread_.joinable()) {
            // Joined before the connection is closed, because the thread still uses it.
            thread_.join();
        }
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }

private:
    void serve() {
        // Waits up to 20 ms for traffic, so a raised stop flag is soon noticed. A false result
        // means the connection is gone.
        while (!stop_ && dbus_connection_read_write(connection_, 20)) {
            // One read can bring several messages, so the queue is emptied each time.
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
                    DBusMessage* reply = dbus_message_new_method_return(message);
                    DBusMessageIter top;
                    DBusMessageIter variant;
                    dbus_message_iter_init_append(reply, &top);
                    // Get returns its value wrapped in a variant, whose signature must match the
                    // string put into it.
                    dbus_message_iter_open_container(&top, DBUS_TYPE_VARIANT, "s", &variant);
                    const char* text = pretty_.c_str();
                    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
                    dbus_message_iter_close_container(&top, &variant);
                    dbus_connection_send(connection_, reply, nullptr);
                    dbus_connection_flush(connection_);
                    dbus_message_unref(reply);
                }
                dbus_message_unref(message);
            }
        }
    }

    std::string pretty_;
    DBusConnection* connection_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace kestrova::test
