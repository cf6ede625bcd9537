/*
 * Owns the screen saver name on the given bus and answers calls to it from a thread of its own.
 * The constructor connects, registers and asks for the name before it starts the thread; serve()
 * then pops messages and hands them to handle(), which notes the arguments and replies. The test
 * and that thread share the record, so both reach it under `lock_`. The destructor joins the
 * thread before it closes the connection.
 */
#pragma once

#include <atomic>
#include <dbus/dbus.h>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::test {

// Answers org.freedesktop.ScreenSaver's Inhibit and UnInhibit as a desktop's screen saver service does,
// and records them.
class FakeScreenSaverService {
public:
    struct Record {
        std::vector<std::string> inhibitedBy; // the application names given
        std::vector<std::string> reasons;
        std::vector<std::uint32_t> released; // the cookies given back
    };

    explicit FakeScreenSaverService(const std::string& address) {
        DBusError error;
        dbus_error_init(&error);
        // A private connection belongs to this object alone; libdbus does not let a shared one be
        // closed as the destructor does.
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        // The bus accepts a name request only after registration, and || stops at the first step
        // that fails. DO_NOT_QUEUE makes a name that is already taken fail at once instead of
        // waiting in line.
        if (connection_ == nullptr || !dbus_bus_register(connection_, &error) ||
            dbus_bus_request_name(connection_, "org.freedesktop.ScreenSaver", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                  &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            // A name held by someone else is told by the reply code without setting the error, so
            // the message can be null here.
            ADD_FAILURE() << "could not own the name: " << (error.message ? error.message : "");
        }
        dbus_error_free(&error);
        if (connection_ == nullptr) {
            return; // the failure is reported; without a connection there is nothing to serve
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeScreenSaverService() {
        // serve() sees the flag after its current read, which waits at most 20 ms for traffic.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    FakeScreenSaverService(const FakeScreenSaverService&) = delete;
    FakeScreenSaverService& operator=(const FakeScreenSaverService&) = delete;

    // Hands out a copy, so the test can look through it while the thread goes on recording.
    Record record() const {
        std::lock_guard lock(lock_);
        return record_;
    }

    static constexpr std::uint32_t cookie = 4711;

private:
    void serve() {
        // Also ends when the connection is lost, since read_write then returns false.
        while (!stop_ && dbus_connection_read_write(connection_, 20)) {
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                handle(message);
                dbus_message_unref(message);
            }
        }
    }

    void handle(DBusMessage* message) {
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call(message, "org.freedesktop.ScreenSaver", "Inhibit")) {
            const char* name = nullptr;
            const char* reason = nullptr;
            if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &reason,
                                      DBUS_TYPE_INVALID)) {
                std::lock_guard lock(lock_);
                record_.inhibitedBy.emplace_back(name);
                record_.reasons.emplace_back(reason);
            }
            reply = dbus_message_new_method_return(message);
            // Every Inhibit gets the same cookie, so a caller that gives back what it received
            // adds 4711 to `released`.
            dbus_uint32_t value = cookie;
            dbus_message_append_args(reply, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
        } else if (dbus_message_is_method_call(message, "org.freedesktop.ScreenSaver", "UnInhibit")) {
            dbus_uint32_t value = 0;
            if (dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID)) {
                std::lock_guard lock(lock_);
                record_.released.push_back(value);
            }
            reply = dbus_message_new_method_return(message);
        }
        // Messages other than the two calls leave `reply` null and go unanswered.
        if (reply != nullptr) {
            dbus_connection_send(connection_, reply, nullptr);
            dbus_connection_flush(connection_);
            dbus_message_unref(reply);
        }
    }

    DBusConnection* connection_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    Record record_;
};

} // namespace kestrova::test
