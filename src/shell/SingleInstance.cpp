#include "shell/SingleInstance.h"

#include "shell/core/LaunchRequest.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <dbus/dbus.h>
#include <memory>
#include <unistd.h>

namespace pelmar {

namespace {

constexpr int kCallTimeoutMs = 10000;
constexpr std::size_t kCachedUids = 64;

struct ConnectionCloser {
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

std::expected<bool, QString> SingleInstance::handOver(const QStringList& arguments) {
    // A plain libdbus connection: no Qt application object, no bus thread.
    ErrorFree error;
    std::unique_ptr<DBusConnection, ConnectionCloser> connection(dbus_bus_get_private(DBUS_BUS_SESSION, &error.error));
    if (!connection) return false;  // no session bus: this start runs on its own
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);

    std::unique_ptr<DBusMessage, MessageUnref> call(
        dbus_message_new_method_call(serviceName, objectPath, interfaceName, "Launch"));
    if (!call) return std::unexpected(QStringLiteral("Out of memory."));
    dbus_message_set_auto_start(call.get(), FALSE);
    DBusMessageIter args, list;
    dbus_message_iter_init_append(call.get(), &args);
    if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &list))
        return std::unexpected(QStringLiteral("Out of memory."));
    bool complete = true;
    for (const QString& argument : arguments) {
        const QByteArray utf8 = argument.toUtf8();  // unpaired surrogates come out replaced
        const char* text = utf8.constData();
        // libdbus ends the process on a string it cannot send.
        complete = !utf8.contains('\0') && dbus_validate_utf8(text, nullptr) &&
                   dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &text);
        if (!complete) break;
    }
    if (!complete) {
        dbus_message_iter_abandon_container(&args, &list);
        return std::unexpected(QStringLiteral("An argument cannot be handed over."));
    }
    if (!dbus_message_iter_close_container(&args, &list)) return std::unexpected(QStringLiteral("Out of memory."));

    std::unique_ptr<DBusMessage, MessageUnref> reply(
        dbus_connection_send_with_reply_and_block(connection.get(), call.get(), kCallTimeoutMs, &error.error));
    if (reply) return true;
    if (dbus_error_has_name(&error.error, DBUS_ERROR_SERVICE_UNKNOWN) ||
        dbus_error_has_name(&error.error, DBUS_ERROR_NAME_HAS_NO_OWNER))
        return false;
    return std::unexpected(QString::fromUtf8(error.error.message ? error.error.message : error.error.name));
}

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

SingleInstance::~SingleInstance() {
    if (registered_) bus_.unregisterObject(QString::fromLatin1(objectPath));
    if (role_ == Role::primary && bus_.isConnected() && bus_.interface())
        bus_.interface()->unregisterService(QString::fromLatin1(serviceName));
}

SingleInstance::Role SingleInstance::claim() {
    if (claimed_) return role_;
    claimed_ = true;
    if (!bus_.isConnected() || !bus_.interface()) return role_ = Role::alone;

    // The object is in place before the name is taken, so a request that
    // arrives the moment the name is ours finds it.
    registered_ = bus_.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus_.interface()->registerService(
        QString::fromLatin1(serviceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (registered_ && reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return role_ = Role::primary;

    if (registered_) bus_.unregisterObject(QString::fromLatin1(objectPath));
    registered_ = false;
    const QDBusReply<bool> owned = bus_.interface()->isServiceRegistered(QString::fromLatin1(serviceName));
    return role_ = (owned.isValid() && owned.value()) ? Role::secondary : Role::alone;
}

std::expected<void, QString> SingleInstance::forward(const QStringList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                                       QString::fromLatin1(interfaceName), QStringLiteral("Launch"));
    call << arguments;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return std::unexpected(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    return {};
}

void SingleInstance::Launch(const QStringList& arguments) {
    if (!calledFromDBus()) {
        QMetaObject::invokeMethod(this, [this, arguments] { emit requested(arguments); }, Qt::QueuedConnection);
        return;
    }
    if (!LaunchRequest::fitsForwarding(arguments)) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("The request is refused: at most %1 arguments of at most %2 characters.")
                           .arg(LaunchRequest::kMaxForwardedArguments)
                           .arg(LaunchRequest::kMaxArgumentLength));
        return;
    }
    // Nothing here waits on the bus: a caller that floods it gets refusals,
    // and the event loop stays free for everyone else.
    const QString caller = message().service();
    int& waiting = waiting_[caller];
    if (waiting >= maxWaitingPerCaller) {
        sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("Too many requests are waiting; try again later."));
        return;
    }
    ++waiting;
    setDelayedReply(true);
    std::vector<Waiting>& queue = awaitingUid_[caller];
    queue.push_back({message(), arguments});
    if (const auto known = uids_.find(caller); known != uids_.end()) answer(caller, known->second);
    else if (queue.size() == 1) lookUpUid(caller);
}

void SingleInstance::lookUpUid(const QString& caller) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("GetConnectionUnixUser"));
    call << caller;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, caller](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        answer(caller, reply.isValid() ? std::optional<uint>(reply.value()) : std::nullopt);
    });
}

void SingleInstance::answer(const QString& caller, std::optional<uint> uid) {
    const auto found = awaitingUid_.find(caller);
    if (found == awaitingUid_.end()) return;
    std::vector<Waiting> requests = std::move(found->second);
    awaitingUid_.erase(found);
    if (uid) {
        if (uids_.size() >= kCachedUids) uids_.clear();
        uids_[caller] = *uid;
    }
    for (Waiting& request : requests) {
        if (!uid || *uid != ::getuid()) {
            bus_.send(request.call.createErrorReply(QDBusError::AccessDenied,
                                                    QStringLiteral("Requests are taken from this user only.")));
            announce(caller, std::nullopt);
            continue;
        }
        bus_.send(request.call.createReply());
        // Acting may open windows or modal alerts; each request gets a turn
        // of the event loop of its own.
        QMetaObject::invokeMethod(
            this, [this, caller, arguments = std::move(request.arguments)] { announce(caller, arguments); },
            Qt::QueuedConnection);
    }
}

void SingleInstance::announce(const QString& caller, const std::optional<QStringList>& arguments) {
    if (const auto it = waiting_.find(caller); it != waiting_.end() && --it->second <= 0) waiting_.erase(it);
    if (arguments) emit requested(*arguments);
}

}  // namespace pelmar
