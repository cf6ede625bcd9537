/*
 * Listens for the login manager's PrepareForSleep signal and holds a descriptor that delays sleep.
 * start() connects and launches a thread; from then on run() does the bus traffic, both asking for
 * the inhibitor and receiving signals. takeInhibitor() and releaseInhibitor() steer it through
 * wantInhibitor_, while lock_ guards the descriptor. Signals are passed to the owner_ queue, where
 * onPrepareForSleep is called.
 */
#include "os/sleep/LogindSleepWatch.h"

#include <dbus/dbus.h>
#include <unistd.h>
#include <utility>

namespace kestrova {

namespace {

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
constexpr const char* sleepMatch = "type='signal',sender='org.freedesktop.login1',"
                                   "interface='org.freedesktop.login1.Manager',member='PrepareForSleep',"
                                   "path='/org/freedesktop/login1'";
// Bounds how long an Inhibit call can block the bus thread, and with it how long the destructor
// may wait in join().
constexpr int callTimeoutMilliseconds = 2000;
// How long the bus thread waits for traffic before it looks at its flags again.
constexpr int pollMilliseconds = 100;

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

} // namespace

struct LogindSleepWatch::Bus {
    DBusConnection* connection = nullptr;

    // libdbus requires a private connection to be closed before its last reference is dropped.
    ~Bus() {
        if (connection != nullptr) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
    }
};

LogindSleepWatch::LogindSleepWatch(Queue& owner, std::string who, std::string why,
                                   std::optional<std::string> busAddress)
    : owner_(owner), who_(std::move(who)), why_(std::move(why)), busAddress_(std::move(busAddress)),
      alive_(std::make_shared<LogindSleepWatch*>(this)) {}

// The order matters: the thread uses bus_ and may still store a descriptor, so it is joined first.
// Dropping alive_ then turns blocks still waiting in the queue into no-ops, and the descriptor and
// the connection go last.
LogindSleepWatch::~LogindSleepWatch() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    alive_.reset();
    wantInhibitor_ = false;
    releaseInhibitor();
    bus_.reset();
}

std::optional<std::string> LogindSleepWatch::start() {
    // Must come before the connection is made, since this thread and the bus thread both use
    // libdbus.
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    auto bus = std::make_unique<Bus>();
    if (busAddress_) {
        bus->connection = dbus_connection_open_private(busAddress_->c_str(), &error);
        // Unlike dbus_bus_get_private(), opening by address doesn't register with the bus, and the
        // bus accepts no other calls before that. On failure the pointer is cleared so that ~Bus()
        // doesn't release it again.
        if (bus->connection != nullptr && !dbus_bus_register(bus->connection, &error)) {
            dbus_connection_close(bus->connection);
            dbus_connection_unref(bus->connection);
            bus->connection = nullptr;
        }
    } else {
        bus->connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    }
    dbus_error_free(&error);
    if (bus->connection == nullptr) {
        return "no system bus";
    }
    // dbus_bus_get_private() makes libdbus exit the process when the bus goes away; this turns
    // that off.
    dbus_connection_set_exit_on_disconnect(bus->connection, FALSE);
    dbus_error_init(&error);
    const bool present = dbus_bus_name_has_owner(bus->connection, login1, &error) != 0;
    dbus_error_free(&error);
    if (!present) {
        return "no login manager on the system bus";
    }
    dbus_error_init(&error);
    // Passing an error makes the call wait for the bus's answer, so a refused match is noticed
    // here.
    dbus_bus_add_match(bus->connection, sleepMatch, &error);
    const bool matched = !dbus_error_is_set(&error);
    dbus_error_free(&error);
    if (!matched) {
        return "the login manager's sleep signal cannot be watched";
    }
    // Both members are set before the thread starts because run() reads them at once. The
    // inhibitor is requested on that thread, so it may not be held yet when start() returns.
    bus_ = std::move(bus);
    wantInhibitor_ = true;
    thread_ = std::thread([this] { run(); });
    return std::nullopt;
}

void LogindSleepWatch::takeInhibitor() {
    // Just a request: the bus thread acts on it in its next round, after at most about
    // pollMilliseconds on a quiet bus.
    wantInhibitor_ = true;
}

void LogindSleepWatch::releaseInhibitor() {
    // Cleared before the descriptor is closed, so that a reply still on its way isn't kept.
    // Closing the descriptor is what lets the login manager go on with the sleep.
    wantInhibitor_ = false;
    const std::lock_guard guard(lock_);
    if (inhibitor_ >= 0) {
        ::close(inhibitor_);
        inhibitor_ = -1;
    }
}

bool LogindSleepWatch::holdsInhibitor() const {
    const std::lock_guard guard(lock_);
    return inhibitor_ >= 0;
}

void LogindSleepWatch::run() {
    DBusConnection* connection = bus_->connection;
    while (!stopping_) {
        if (wantInhibitor_ && !holdsInhibitor()) {
            MessagePtr call(dbus_message_new_method_call(login1, managerPath, managerInterface, "Inhibit"));
            const char* what = "sleep";
            const char* who = who_.c_str();
            const char* why = why_.c_str();
            // A "delay" inhibitor postpones sleep for a limited time; it doesn't forbid it.
            const char* mode = "delay";
            dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                                     DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
            DBusError error;
            dbus_error_init(&error);
            // Blocks this thread; signals that arrive meanwhile stay queued in the connection and
            // are popped below.
            MessagePtr reply(dbus_connection_send_with_reply_and_block(connection, call.get(),
                                                                       callTimeoutMilliseconds, &error));
            int descriptor = -1;
            // libdbus hands out a duplicate of the descriptor that outlives the reply, so it must
            // be either stored or closed.
            if (reply && dbus_message_get_args(reply.get(), &error, DBUS_TYPE_UNIX_FD, &descriptor,
                                               DBUS_TYPE_INVALID)) {
                const std::lock_guard guard(lock_);
                // Released while the call was out: the sleep must not stay held.
                if (wantInhibitor_ && inhibitor_ < 0) {
                    inhibitor_ = descriptor;
                } else {
                    ::close(descriptor);
                }
            } else {
                // Not granted (policy, or the manager went): asked again only after the next resume.
                wantInhibitor_ = false;
            }
            dbus_error_free(&error);
        }
        // False means the connection is closed: the thread ends, and the destructor can still join
        // it.
        if (!dbus_connection_read_write(connection, pollMilliseconds)) {
            return;
        }
        // Reading doesn't dispatch, so the queue is emptied here, including messages of no
        // interest such as the bus's own NameAcquired.
        while (MessagePtr message{dbus_connection_pop_message(connection)}) {
            if (!dbus_message_is_signal(message.get(), managerInterface, "PrepareForSleep")) {
                continue;
            }
            dbus_bool_t sleeping = FALSE;
            DBusError error;
            dbus_error_init(&error);
            const bool read =
                dbus_message_get_args(message.get(), &error, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID);
            dbus_error_free(&error);
            if (!read) {
                continue;
            }
            // The block holds a weak pointer and a plain bool, so it doesn't keep the watch alive.
            // The value is true before sleep and false after resume.
            owner_.async([alive = std::weak_ptr(alive_), sleeping = sleeping != 0] {
                const auto self = alive.lock();
                if (self && (*self)->onPrepareForSleep) {
                    (*self)->onPrepareForSleep(sleeping);
                }
            });
        }
    }
}

} // namespace kestrova
