/*
 * Takes a well-known name on a D-Bus connection, hands launch arguments to whoever owns that name,
 * and serves such requests when this process does. An incoming request goes from Launch through
 * lookUpUid, unless the uid is cached, to answer, which replies, and then to announce, which emits
 * the signal. In between, it sits in awaitingUid_ until its uid is known and is counted in
 * waiting_ until it is refused or announced. Steps that would wait on the bus or run the
 * receiver's work go through the event loop; forward is the exception and blocks.
 */
#include "shell/SingleInstance.h"

#include "shell/core/LaunchRequest.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <unistd.h>

namespace pelmar {

namespace {

constexpr int kCallTimeoutMs = 10000;
// The bus daemon answers a ping at once; a hung one delays only deferred work.
constexpr int kPingTimeoutMs = 1000;
// The cache is emptied whole at this size, which costs the dropped callers one more lookup each.
constexpr std::size_t kCachedUids = 64;

}  // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

SingleInstance::~SingleInstance() {
    if (registered_) bus_.unregisterObject(QString::fromLatin1(objectPath));
    if (role_ == Role::primary && bus_.isConnected() && bus_.interface())
        bus_.interface()->unregisterService(QString::fromLatin1(serviceName));
}

SingleInstance::Role SingleInstance::claim() {
    if (claimed_) return role_;
    // Set before the bus check, so an answer of alone is final too, even if a bus appears later.
    claimed_ = true;
    if (!bus_.isConnected() || !bus_.interface()) return role_ = Role::alone;

    // The object is in place before the name is taken, so a request that
    // arrives the moment the name is ours finds it.
    registered_ = bus_.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
    // Without queueing, a taken name fails at once instead of leaving this process in line to
    // inherit it later.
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
    // A timeout arrives here as an error message as well. An error without text is reported by its
    // D-Bus name, so the caller's message is not blank.
    if (reply.type() == QDBusMessage::ErrorMessage)
        return std::unexpected(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    return {};
}

void SingleInstance::afterWaitingCalls(std::function<void()> work) {
    QMetaObject::invokeMethod(
        this,
        [this, work = std::move(work)]() mutable {
            if (!bus_.isConnected()) {
                work();
                return;
            }
            const QDBusMessage ping =
                QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                               QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
            // The watcher and both callbacks are tied to this object: if it is destroyed before
            // the ping ends, the work never runs.
            auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ping, kPingTimeoutMs), this);
            // An error answer (or none in time) also ends the wait.
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, work = std::move(work)] {
                watcher->deleteLater();
                work();
            });
        },
        Qt::QueuedConnection);
}

void SingleInstance::Launch(const QStringList& arguments) {
    // A direct call has no bus message to check or answer, but its signal is still queued, so it
    // too arrives after Launch has returned.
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
    // A new caller starts at zero. With 16 requests waiting the 17th is refused uncounted, so the
    // refusal needs no later decrement.
    int& waiting = waiting_[caller];
    if (waiting >= maxWaitingPerCaller) {
        sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("Too many requests are waiting; try again later."));
        return;
    }
    ++waiting;
    // Keeps Qt from replying when Launch returns; answer replies later from the stored message.
    setDelayedReply(true);
    std::vector<Waiting>& queue = awaitingUid_[caller];
    queue.push_back({message(), arguments});
    // Only the first request in a queue starts a lookup: three arriving before the uid is known
    // share one call and are answered together. Neither reference, queue or waiting, may be used
    // after answer, which erases the queue and can erase the count.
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
        // A failed lookup refuses the waiting requests but is not cached, so the caller's next
        // request asks again.
        answer(caller, reply.isValid() ? std::optional<uint>(reply.value()) : std::nullopt);
    });
}

void SingleInstance::answer(const QString& caller, std::optional<uint> uid) {
    const auto found = awaitingUid_.find(caller);
    if (found == awaitingUid_.end()) return;
    // Taken out of the map before any reply, so a later request starts a fresh queue.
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
        // This empty reply ends the sender's blocking forward before the request is acted on.
        bus_.send(request.call.createReply());
        // Acting may open windows or modal alerts; each request gets a turn
        // of the event loop of its own.
        QMetaObject::invokeMethod(
            this, [this, caller, arguments = std::move(request.arguments)] { announce(caller, arguments); },
            Qt::QueuedConnection);
    }
}

void SingleInstance::announce(const QString& caller, const std::optional<QStringList>& arguments) {
    // The count drops before the signal, so a receiver that stays in a modal dialog does not hold
    // the caller's place. At zero the entry goes, leaving only callers with requests pending.
    if (const auto it = waiting_.find(caller); it != waiting_.end() && --it->second <= 0) waiting_.erase(it);
    if (arguments) emit requested(*arguments);
}

}  // namespace pelmar
