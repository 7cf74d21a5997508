/*
 * Makes one blocking D-Bus call that passes the arguments to a running instance, and sorts the
 * outcome into taken, nobody there, or an error text. It opens a connection, builds a message
 * holding one array of strings, then sends it and waits. Owning pointers release the connection
 * and the messages on each return path.
 */
#include "front/HandOver.h"

#include "front/Front.h"

#include <dbus/dbus.h>
#include <memory>

namespace pelmar::front {

namespace {

constexpr int kHandOverTimeoutMs = 10000;

struct ConnectionCloser {
    // libdbus wants a private connection closed before its last reference is dropped.
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
struct ErrorFree {
    DBusError error;
    ErrorFree() { dbus_error_init(&error); }
    ~ErrorFree() { dbus_error_free(&error); }
};

}  // namespace

std::expected<bool, std::string> handOver(const std::vector<std::string>& arguments) {
    // A private connection: nothing is left behind for the application this
    // process may become.
    ErrorFree error;
    std::unique_ptr<DBusConnection, ConnectionCloser> connection(dbus_bus_get_private(DBUS_BUS_SESSION, &error.error));
    if (!connection) return false;  // no session bus: this start runs on its own
    // A connection from dbus_bus_get_private ends the process on disconnect by default, which
    // would take away the error return below.
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);

    std::unique_ptr<DBusMessage, MessageUnref> call(
        dbus_message_new_method_call("org.pelmar.Pelmar", "/org/pelmar/Pelmar", "org.pelmar.Pelmar", "Launch"));
    if (!call) return std::unexpected("Out of memory.");
    // Otherwise the bus could start a service registered for the name, and a missing owner would
    // no longer show as an error.
    dbus_message_set_auto_start(call.get(), FALSE);
    DBusMessageIter args, list;
    dbus_message_iter_init_append(call.get(), &args);
    if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &list))
        return std::unexpected("Out of memory.");
    bool complete = true;
    for (const std::string& argument : arguments) {
        const std::string utf8 = validUtf8(argument);
        const char* text = utf8.c_str();
        // libdbus ends the process on a string it cannot send.
        complete = utf8.find('\0') == std::string::npos && dbus_validate_utf8(text, nullptr) &&
                   dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &text);
        if (!complete) break;
    }
    if (!complete) {
        // An opened container must be closed or abandoned before its message is released.
        dbus_message_iter_abandon_container(&args, &list);
        return std::unexpected("An argument cannot be handed over.");
    }
    if (!dbus_message_iter_close_container(&args, &list)) return std::unexpected("Out of memory.");

    std::unique_ptr<DBusMessage, MessageUnref> reply(
        dbus_connection_send_with_reply_and_block(connection.get(), call.get(), kHandOverTimeoutMs, &error.error));
    if (reply) return true;
    // Both errors mean that no process owns the name, so the caller runs the application. Other
    // failures, a timeout included, are reported.
    if (dbus_error_has_name(&error.error, DBUS_ERROR_SERVICE_UNKNOWN) ||
        dbus_error_has_name(&error.error, DBUS_ERROR_NAME_HAS_NO_OWNER))
        return false;
    return std::unexpected(std::string(error.error.message ? error.error.message : error.error.name));
}

}  // namespace pelmar::front
