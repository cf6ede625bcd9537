/*
 * Runs a small login manager on a thread of its own, so that sleep handling can be tested over a
 * real bus. serve() polls the connection and passes messages to handle(), which records each
 * Inhibit request and replies with the write end of a new pipe, keeping the read end. held() looks
 * at those read ends to tell how many inhibitors are still open. The bus thread and the test share
 * the connection and both lists, and `lock_` guards them while the thread runs.
 */
#pragma once

#include <atomic>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::test {

// The login manager's part that sleep handling uses, on a private bus: Inhibit hands out one end of a
// pipe as the inhibitor (its release is seen when the other end reports the hang-up), and the test sends
// PrepareForSleep.
class FakeLogind {
public:
    struct Inhibition {
        std::string what;
        std::string who;
        std::string why;
        std::string mode;
    };

    explicit FakeLogind(const std::string& address) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        // Registering gives the connection its place on the bus and must come before the name
        // request. A name already taken counts as a failure, since queueing is off.
        if (connection_ == nullptr || !dbus_bus_register(connection_, &error) ||
            dbus_bus_request_name(connection_, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                  &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            ADD_FAILURE() << "could not own the name: " << (error.message ? error.message : "");
        }
        dbus_error_free(&error);
        if (connection_ == nullptr) {
            return; // the failure is reported; without a connection there is nothing to serve
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeLogind() {
        stop_ = true;
        if (thread_.joinable()) {
            // Once the thread has ended, the connection and the read ends can be released without
            // the lock.
            thread_.join();
        }
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
        for (const int end : readEnds_) {
            ::close(end);
        }
    }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    std::vector<Inhibition> inhibitions() const {
        // Returns a copy, so the test can go through it while the thread adds more.
        std::lock_guard guard(lock_);
        return inhibitions_;
    }

    // How many handed-out inhibitors are still held by the client.
    int held() const {
        std::lock_guard guard(lock_);
        int count = 0;
        for (const int end : readEnds_) {
            // Nothing is written to these pipes, so poll() returns 0 while a write end is open and
            // 1 once the last one is closed. With two handed out and one released, the count is 1.
            pollfd probe{end, POLLIN, 0};
            if (::poll(&probe, 1, 0) == 0) {
                ++count;
            }
        }
        return count;
    }

    void prepareForSleep(bool sleeping) {
        std::lock_guard guard(lock_);
        DBusMessage* signal = dbus_message_new_signal("/org/freedesktop/login1",
                                                      "org.freedesktop.login1.Manager", "PrepareForSleep");
        // libdbus reads a dbus_bool_t through the pointer, which is wider than a C++ bool, so the
        // value is converted first.
        dbus_bool_t value = sleeping ? TRUE : FALSE;
        dbus_message_append_args(signal, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
        dbus_connection_send(connection_, signal, nullptr);
        dbus_connection_flush(connection_);
        dbus_message_unref(signal);
    }

private:
    void serve() {
        while (!stop_) {
            {
                std::lock_guard guard(lock_);
                // A timeout of 0 keeps the lock from being held while waiting for traffic. The
                // pause comes at the end of the loop, after the lock is let go, which gives the
                // test's calls their turn.
                if (!dbus_connection_read_write(connection_, 0)) {
                    return;
                }
                while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                    handle(message);
                    dbus_message_unref(message);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Called with `lock_` held, so it must not take the lock itself.
    void handle(DBusMessage* message) {
        if (!dbus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit")) {
            return;
        }
        const char* what = nullptr;
        const char* who = nullptr;
        const char* why = nullptr;
        const char* mode = nullptr;
        if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                                   DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID)) {
            return;
        }
        // The pointers belong to the message, so the texts are copied before serve() lets go of
        // it.
        inhibitions_.push_back({what, who, why, mode});
        int ends[2];
        // Close-on-exec keeps a program started meanwhile from inheriting the write end, which
        // would make an inhibitor look held after its release.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        readEnds_.push_back(ends[0]);
        DBusMessage* reply = dbus_message_new_method_return(message);
        // Hands the write end to the client. This process must not keep one open, or the hang-up
        // that held() looks for would not come.
        dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);
        dbus_connection_send(connection_, reply, nullptr);
        dbus_connection_flush(connection_);
        dbus_message_unref(reply);
        // The message holds its own copy.
        ::close(ends[1]);
    }

    DBusConnection* connection_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<Inhibition> inhibitions_;
    std::vector<int> readEnds_;
};

} // namespace kestrova::test
