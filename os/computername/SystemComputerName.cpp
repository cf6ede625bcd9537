/*
 * Finds a display name for the machine by trying three sources in order and returning the first
 * that yields a non-empty text. current() asks the bus, then the machine-info file, then the host
 * name function in sources_. A failure in one source is reported as an absent value, not an
 * exception of its own, so control simply falls through to the next. The bus query opens a
 * connection for that one call and closes it on return.
 */
#include "os/computername/SystemComputerName.h"

#include "os/computername/MachineInfo.h"

#include <dbus/dbus.h>
#include <fstream>
#include <limits.h>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace kestrova {

namespace {

// Turns an empty string into an absent value, which is what lets current() move on to the next
// source.
std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// libdbus wants a private connection closed before its last reference is dropped, so the order of
// these two calls matters.
struct ConnectionCloser {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using ConnectionPtr = std::unique_ptr<DBusConnection, ConnectionCloser>;
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

// A private connection of our own, so that closing it touches nobody else's use of the bus.
ConnectionPtr connect(const std::optional<std::string>& address) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = nullptr;
    if (address) {
        // A connection opened by address has not yet said hello to the bus, so it must be
        // registered before it can call services; dbus_bus_get_private does that itself.
        connection = dbus_connection_open_private(address->c_str(), &error);
        if (connection != nullptr && !dbus_bus_register(connection, &error)) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            connection = nullptr;
        }
    } else {
        connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    }
    dbus_error_free(&error);
    if (connection == nullptr) {
        return nullptr;
    }
    // The library's default for bus connections is to end the process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return ConnectionPtr(connection);
}

} // namespace

std::optional<std::string> SystemComputerName::current() {
    if (auto name = fromBus()) {
        return name;
    }
    if (auto name = fromMachineInfo()) {
        return name;
    }
    // A std::function may be empty; calling it then would throw, so an unset source counts as no
    // name.
    return nonEmpty(sources_.hostName ? sources_.hostName() : std::nullopt);
}

std::optional<std::string> SystemComputerName::fromBus() const {
    ConnectionPtr connection = connect(sources_.busAddress);
    if (!connection) {
        return std::nullopt;
    }
    MessagePtr call(dbus_message_new_method_call("org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                                 "org.freedesktop.DBus.Properties", "Get"));
    if (!call) {
        return std::nullopt;
    }
    // Starting hostnamed on demand could take seconds; /etc/machine-info answers just as well.
    dbus_message_set_auto_start(call.get(), FALSE);
    const char* interface = "org.freedesktop.hostname1";
    const char* property = "PrettyHostname";
    if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                  DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    DBusError error;
    dbus_error_init(&error);
    // An error reply, such as the one for a service that is not running, also comes back as null,
    // with the details in error.
    MessagePtr reply(
        dbus_connection_send_with_reply_and_block(connection.get(), call.get(), sources_.busTimeout, &error));
    dbus_error_free(&error);
    if (!reply) {
        return std::nullopt;
    }
    DBusMessageIter top;
    // Properties.Get wraps its result in a variant, so the string is one level down; both types
    // are checked because get_basic trusts the caller to match them.
    if (!dbus_message_iter_init(reply.get(), &top) ||
        dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT) {
        return std::nullopt;
    }
    DBusMessageIter variant;
    dbus_message_iter_recurse(&top, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_STRING) {
        return std::nullopt;
    }
    const char* text = nullptr;
    dbus_message_iter_get_basic(&variant, &text);
    // text points into the reply message, so it is copied into a string before reply is released.
    return nonEmpty(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
}

std::optional<std::string> SystemComputerName::fromMachineInfo() const {
    std::ifstream file(sources_.machineInfo);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return nonEmpty(MachineInfo::value(text.str(), "PRETTY_HOSTNAME"));
}

std::optional<std::string> SystemComputerName::kernelHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is withheld from gethostname and stays zero, so name is terminated even if the
    // call does not terminate it.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return std::nullopt;
    }
    return nonEmpty(std::string(name));
}

} // namespace kestrova
