#include "shell/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <unistd.h>

namespace pelmar {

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
    const QDBusMessage reply = bus_.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return std::unexpected(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    return {};
}

void SingleInstance::Launch(const QStringList& arguments) {
    // The session bus belongs to this user, but check anyway: a request from
    // anyone else is refused before it is read.
    if (calledFromDBus()) {
        const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
        if (!uid.isValid() || uid.value() != ::getuid()) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Requests are taken from this user only."));
            return;
        }
    }
    // Acting may open windows or modal alerts; the caller gets its reply first.
    QMetaObject::invokeMethod(
        this, [this, arguments] { emit requested(arguments); }, Qt::QueuedConnection);
}

}  // namespace pelmar
