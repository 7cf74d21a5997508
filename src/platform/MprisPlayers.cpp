/*
 * Follows the media players on the session bus and lets the main thread query and control them
 * without waiting. A request posts its blocking call to worker_ on thread_, and the result is
 * queued back to this object, where the caller's callback runs. Bus signals keep running_ and
 * tracks_ up to date on the main thread, while the cache behind roots_ is touched only by work on
 * the worker, so neither side needs a lock. stopping_ is the one flag both threads share; stop()
 * sets it and then waits for the thread, which must happen before worker_ is deleted.
 */
#include "platform/MprisPlayers.h"

#include "platform/core/TextCut.h"

#include <QAtomicInteger>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QIcon>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {

namespace {

// The trailing dot makes this match players' bus names but not the bare root name, which serves
// below as an interface name.
const QString kMprisPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kMprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kMprisRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kMprisPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kMprisPlaylists = QStringLiteral("org.mpris.MediaPlayer2.Playlists");
const QString kDBusProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Numbers the connections. Qt looks connections up by name, so two objects with the same name
// would share one, and the first to be destroyed would disconnect the other.
QAtomicInteger<int> mprisConnectionCount;

// The session bus's address, or none. Never the "autolaunch:" fallback, which
// would start a bus of its own (and wait for it) where the session has none.
QString mprisSessionBusAddress() {
    const QString given = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!given.isEmpty()) return given;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat st {};
    const QString socket = runtime + QStringLiteral("/bus");
    // With XDG_RUNTIME_DIR at /run/user/1000 this gives "unix:path=/run/user/1000/bus", provided a
    // socket exists there.
    if (!runtime.isEmpty() && ::stat(QFile::encodeName(socket).constData(), &st) == 0 && S_ISSOCK(st.st_mode))
        return QStringLiteral("unix:path=") + socket;
    return {};
}

QDBusConnection mprisConnection(const QString& address, const QString& name) {
    const QString bus = address.isEmpty() ? mprisSessionBusAddress() : address;
    // A name that was never connected gives a handle whose isConnected() is false, which the
    // constructor and mprisCall test for.
    if (bus.isEmpty()) return QDBusConnection(name);  // not connected
    return QDBusConnection::connectToBus(bus, name);
}

// One call to a player: never starts it, waits at most the time-out.
std::optional<QDBusMessage> mprisCall(QDBusConnection& bus, const QString& player, const QString& interface,
                                      const QString& method, const QVariantList& arguments = {}) {
    // The prefix test keeps a caller's string from addressing any other service on the bus.
    if (!bus.isConnected() || !player.startsWith(kMprisPrefix)) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(player, kMprisPath, interface, method);
    call.setArguments(arguments);
    call.setAutoStartService(false);
    // Blocks the calling thread until the reply or the time-out, so call this from work running on
    // the worker, not from the main thread.
    const QDBusMessage reply = bus.call(call, QDBus::Block, MprisPlayers::callTimeoutMs);
    // An error reply and a time-out both end here; callers can't tell them apart.
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply;
}

QVariantMap mprisMap(const QVariant& value) {
    // Qt leaves a nested D-Bus container packed in a QDBusArgument, which has to be unpacked by
    // type. A plain value goes through toMap(), which gives an empty map if it isn't one.
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// `owner`, when given, receives the unique name that answered.
std::optional<QVariantMap> mprisProperties(QDBusConnection& bus, const QString& player, const QString& interface,
                                           QString* owner = nullptr) {
    const auto reply = mprisCall(bus, player, kDBusProperties, QStringLiteral("GetAll"), {interface});
    if (!reply || reply->arguments().isEmpty()) return std::nullopt;
    // The reply's sender is the unique name, such as ":1.42", even though the call went to the
    // well-known one. Signals carry the unique name too, so it is what links them to a player
    // later.
    if (owner) *owner = reply->service();
    return mprisMap(reply->arguments().constFirst());
}

QStringList mprisStrings(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QStringList>(value.value<QDBusArgument>());
    // A player that sends one plain string in place of a list counts as having a list of one.
    if (value.typeId() == QMetaType::QString) return {value.toString()};
    return value.toStringList();
}

}  // namespace

QString MprisPlayers::text(const QVariant& value) { return cutText(value.toString(), maxTextLength); }

// Replaces all three fields: a key absent from the metadata empties its field, so nothing of the
// previous track remains. Identity, desktop entry and status are left alone.
void MprisPlayers::takeMetadata(MediaPlayerRead& read, const QVariant& metadata) {
    const QVariantMap map = mprisMap(metadata);
    read.title = text(map.value(QStringLiteral("xesam:title")));
    // Each name cut, and no more names than fill the limit together.
    read.artists.clear();
    // Each name counts two more than its length, so a 10-character name uses 12 and even empty
    // names use up the limit. The test comes before the name is added, so the last one may run
    // past it.
    qsizetype total = 0;
    for (const QString& artist : mprisStrings(map.value(QStringLiteral("xesam:artist")))) {
        if (total >= maxTextLength) break;
        read.artists << cutText(artist, maxTextLength);
        total += read.artists.constLast().size() + 2;
    }
    // A cut address would name something else: one too long is dropped.
    read.artUrl = map.value(QStringLiteral("mpris:artUrl")).toString();
    if (read.artUrl.size() > maxAddressLength) read.artUrl.clear();
}

// Keyed by the well-known bus name. Requests hold it through a shared pointer, and both the reads
// and the removals run on the worker, one after another.
struct MprisRootCache {
    QHash<QString, std::pair<QString, QString>> byName;  // identity, desktop entry
};

namespace {

// A read and the unique name that answered it (which also signs its signals).
struct MprisAnswer {
    // Nothing when either the root or the player properties could not be had.
    std::optional<MediaPlayerRead> read;
    QString owner;
};

// Makes up to two calls: the root's properties, unless cached, then the player's current state.
// Runs on the worker, since it blocks and uses the root cache.
MprisAnswer readMprisPlayer(QDBusConnection& bus, const QString& player, MprisRootCache& roots) {
    // The root first (once): a player that does not answer costs one time-out, not two.
    auto known = roots.byName.constFind(player);
    if (known == roots.byName.cend()) {
        const auto root = mprisProperties(bus, player, kMprisRoot);
        if (!root) return {};
        known = roots.byName.insert(player, {MprisPlayers::text(root->value(QStringLiteral("Identity"))),
                                             MprisPlayers::text(root->value(QStringLiteral("DesktopEntry")))});
    }
    MprisAnswer answer;
    // The owner is taken from this call, the one that gives the state, so that later signals are
    // matched to the process that supplied it.
    const auto state = mprisProperties(bus, player, kMprisPlayer, &answer.owner);
    if (!state) return {};
    MediaPlayerRead read;
    read.identity = known->first;
    read.desktopEntry = known->second;
    read.status = MprisPlayers::text(state->value(QStringLiteral("PlaybackStatus")));
    MprisPlayers::takeMetadata(read, state->value(QStringLiteral("Metadata")));
    answer.read = std::move(read);
    return answer;
}

std::vector<MediaPlaylist> mprisPlaylists(QDBusConnection& bus, const QString& player) {
    // Asks for up to 1000 playlists from index 0, in the user's order and not reversed. The
    // numbers are wrapped as quint32 because D-Bus matches argument types exactly and the method
    // takes unsigned ones.
    const auto reply = mprisCall(bus, player, kMprisPlaylists, QStringLiteral("GetPlaylists"),
                                 {QVariant::fromValue(quint32(0)), QVariant::fromValue(quint32(1000)),
                                  QStringLiteral("UserDefined"), false});
    std::vector<MediaPlaylist> lists;
    if (!reply || reply->arguments().isEmpty() || !reply->arguments().constFirst().canConvert<QDBusArgument>())
        return lists;
    const QDBusArgument arg = reply->arguments().constFirst().value<QDBusArgument>();
    // The loop below unpacks an array of structures of a path and two strings; a reply of any
    // other shape is turned away before it is taken apart.
    if (arg.currentSignature() != QLatin1String("a(oss)")) return lists;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusObjectPath path;
        QString name, icon;
        arg.beginStructure();
        // The icon is read only to get past its field; the result keeps the path and the name.
        arg >> path >> name >> icon;
        arg.endStructure();
        lists.push_back({path.path(), cutText(name, MprisPlayers::maxTextLength)});
    }
    arg.endArray();
    return lists;
}

// The Icon= of a desktop file's main group.
QString desktopFileIcon(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return {};
    bool inMain = false;
    // Both limits bound the work on an odd file: at most 2000 reads of at most 4096 bytes each. A
    // longer line arrives in pieces, and each piece counts as a line.
    for (int lines = 0; lines < 2000 && !in.atEnd(); ++lines) {
        const QString line = QString::fromUtf8(in.readLine(4096)).trimmed();
        // Any other group header switches inMain off again, so the Icon= of an action group is not
        // taken for the program's own.
        if (line.startsWith(QLatin1Char('[')))
            inMain = line == QLatin1String("[Desktop Entry]");
        else if (inMain && line.startsWith(QLatin1String("Icon=")))
            return line.mid(5).trimmed();
    }
    return {};
}

}  // namespace

std::optional<QByteArray> readSmallRegularFile(const QString& path, qint64 maxBytes) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal. The type is checked afterwards on
    // the open descriptor, so the file checked is the file read even if the path is replaced in
    // between.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxBytes) {
        // One byte more than the size leaves room to notice growth. With a size and limit of 10
        // the buffer holds 11; if the file has grown, 11 bytes arrive and the check below refuses
        // them.
        QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
        qsizetype have = 0;
        while (have < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
            // A signal interrupted the read before any data came; try again.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += got;
        }
        // A file that grew past the limit meanwhile is refused too.
        if (have <= maxBytes) {
            bytes.truncate(have);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

// The members are initialised in the order the header declares them, so connectionName_ must stay
// ahead of bus_, which is opened under that name.
MprisPlayers::MprisPlayers(const QString& busAddress)
    : connectionName_(QStringLiteral("pelmar-mpris-%1").arg(mprisConnectionCount.fetchAndAddRelaxed(1))),
      bus_(mprisConnection(busAddress, connectionName_)),
      stopping_(std::make_shared<std::atomic_bool>(false)), roots_(std::make_shared<MprisRootCache>()) {
    thread_.setObjectName(QStringLiteral("pelmar.nowplaying"));
    // Has no parent, because Qt refuses to move an object with a parent to another thread; the
    // destructor deletes it.
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    // Started even without a bus: requests still have to be answered, and artworkFile needs no bus
    // at all.
    thread_.start();
    if (!bus_.isConnected()) return;  // no bus: no player, and every request answers nothing at once

    // Subscribed before the listing is asked for, so a player that starts or ends in between is
    // not missed.
    bus_.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                 SLOT(onNameOwnerChanged(QString, QString, QString)));
    // The empty service name takes this signal from any sender; onPropertiesChanged sorts them by
    // unique name.
    bus_.connect(QString(), kMprisPath, kDBusProperties, QStringLiteral("PropertiesChanged"), this,
                 SLOT(onPropertiesChanged(QDBusMessage)));
    // The first listing runs on the worker; names that come and go meanwhile
    // are laid over it when it arrives.
    changedWhileListing_.emplace();
    // The work lambda copies the bus handle and does not touch this object's members, which belong
    // to the main thread.
    request<QStringList>(
        this,
        [bus = bus_]() mutable {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
            const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
            QStringList names;
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                for (const QString& name : reply.arguments().constFirst().toStringList())
                    if (name.startsWith(kMprisPrefix)) names << name;
            return names;
        },
        [this](QStringList names) {
            // True means the name has an owner now, false that it is gone. If the listing holds A
            // and B while B left and C came, the result is A and C. Removing each name before
            // adding it avoids a duplicate.
            for (auto it = changedWhileListing_->cbegin(); it != changedWhileListing_->cend(); ++it) {
                names.removeAll(it.key());
                if (it.value()) names << it.key();
            }
            // Ends the recording; from here on onNameOwnerChanged edits running_ alone.
            changedWhileListing_.reset();
            names.sort();
            names.removeDuplicates();
            running_ = names;
            emit changed();
        });
}

void MprisPlayers::stop() {
    // Requests still waiting are dropped; one under way ends within its time-out.
    stopping_->store(true);
    thread_.quit();
    thread_.wait();
}

// The order matters: once the thread has ended, worker_ can be deleted from here, which also
// discards requests still queued for it and their copies of the bus handle. bus_ then lets go of
// the connection, because Qt closes it only when no handle is left.
MprisPlayers::~MprisPlayers() {
    stop();
    delete worker_;
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connectionName_);
}

// Carries one request to the worker and back: work runs on thread_, then done is queued to the
// thread this object lives on. Work must therefore use only what it captured, while done may use
// the members.
template <class T>
void MprisPlayers::request(QObject* context, std::function<T()> work, std::function<void(T)> done) {
    QPointer<QObject> guard(context);
    // A null guard could mean that no context was given or that it has been destroyed. Remembering
    // which lets requests without a context still get their answer.
    const bool hadContext = context != nullptr;
    QMetaObject::invokeMethod(worker_, [this, stopping = stopping_, work = std::move(work), done = std::move(done),
                                        guard, hadContext]() mutable {
        if (stopping->load()) return;
        T result = work();
        // Checked again because work may have waited for the whole time-out. Using this below is
        // sound because stop() waits for the thread before the object goes.
        if (stopping->load()) return;
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done), result = std::move(result), guard, hadContext]() mutable {
                // The guard is tested here, on the receiving side, and not on the worker, where
                // the context could vanish right after the test.
                if (hadContext && !guard) return;
                done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

// Wraps the work to return a bool, because request stores a result and can't do that with void. An
// empty done is allowed.
void MprisPlayers::requestVoid(QObject* context, std::function<void()> work, std::function<void()> done) {
    request<bool>(
        context,
        [work = std::move(work)] {
            work();
            return true;
        },
        [done = std::move(done)](bool) {
            if (done) done();
        });
}

QStringList MprisPlayers::running() const { return running_; }

// Answers from tracks_ or through the worker; in both cases done runs later from the event loop,
// never inside this call.
void MprisPlayers::read(const QString& player, QObject* context,
                        std::function<void(std::optional<MediaPlayerRead>)> done) {
    // Right after a change signal the signal's values are the answer, as fresh
    // as a round trip would give; otherwise (polls, players that never signal)
    // the player is asked.
    if (const auto it = tracks_.find(player); it != tracks_.end() && it->fresh && running_.contains(player)) {
        // The signal's values serve one read only. If a signal changed the status to "Paused", the
        // next read returns that, and the one after asks the player again.
        it->fresh = false;
        QMetaObject::invokeMethod(
            this,
            [read = it->read, guard = QPointer<QObject>(context), hadContext = context != nullptr,
             done = std::move(done)] {
                if (!hadContext || guard) done(read);
            },
            Qt::QueuedConnection);
        return;
    }
    request<MprisAnswer>(
        context, [bus = bus_, player, roots = roots_]() mutable { return readMprisPlayer(bus, player, *roots); },
        [this, player, done = std::move(done)](MprisAnswer answer) {
            // A failed read drops the track, so later signals have nothing to update until a read
            // succeeds. The result is copied into the track before done moves it away.
            const auto it = tracks_.find(player);
            if (!answer.read)
                tracks_.remove(player);
            else if (it == tracks_.end() || !it->fresh)  // a signal that came meanwhile is newer
                tracks_.insert(player, {answer.owner, *answer.read, false});
            done(std::move(answer.read));
        });
}

// Any command other than playPause and next is sent as Previous. done runs even if the player
// refused or did not answer, since the reply is not looked at.
void MprisPlayers::send(const QString& player, MediaCommand command, QObject* context, std::function<void()> done) {
    const QString method = command == MediaCommand::playPause ? QStringLiteral("PlayPause")
                           : command == MediaCommand::next    ? QStringLiteral("Next")
                                                              : QStringLiteral("Previous");
    requestVoid(context, [bus = bus_, player, method]() mutable { mprisCall(bus, player, kMprisPlayer, method); },
                std::move(done));
}

// Answers nothing when the call fails, as for a player without this property, so callers can tell
// "off" from "not supported".
void MprisPlayers::shuffle(const QString& player, QObject* context, std::function<void(std::optional<bool>)> done) {
    request<std::optional<bool>>(
        context,
        [bus = bus_, player]() mutable -> std::optional<bool> {
            const auto reply =
                mprisCall(bus, player, kDBusProperties, QStringLiteral("Get"), {kMprisPlayer, QStringLiteral("Shuffle")});
            if (!reply || reply->arguments().isEmpty()) return std::nullopt;
            // Get returns its value inside a D-Bus variant, so it is unwrapped once before its
            // type is checked.
            const QVariant value = reply->arguments().constFirst().value<QDBusVariant>().variant();
            if (value.typeId() != QMetaType::Bool) return std::nullopt;
            return value.toBool();
        },
        std::move(done));
}

void MprisPlayers::setShuffle(const QString& player, bool on, QObject* context, std::function<void()> done) {
    requestVoid(
        context,
        [bus = bus_, player, on]() mutable {
            // Set expects a variant as its third argument; a bare bool would give the message
            // another signature.
            mprisCall(bus, player, kDBusProperties, QStringLiteral("Set"),
                      {kMprisPlayer, QStringLiteral("Shuffle"), QVariant::fromValue(QDBusVariant(on))});
        },
        std::move(done));
}

// Answers an empty list both when the player has no playlists and when the call failed.
void MprisPlayers::playlists(const QString& player, QObject* context,
                             std::function<void(std::vector<MediaPlaylist>)> done) {
    request<std::vector<MediaPlaylist>>(
        context, [bus = bus_, player]() mutable { return mprisPlaylists(bus, player); }, std::move(done));
}

void MprisPlayers::activatePlaylist(const QString& player, const QString& path, QObject* context,
                                    std::function<void()> done) {
    requestVoid(
        context,
        [bus = bus_, player, path]() mutable {
            // Qt empties a path that breaks the D-Bus syntax, so a bad string ends here without a
            // call; done still runs.
            const QDBusObjectPath object(path);
            if (object.path().isEmpty()) return;  // not an object path
            mprisCall(bus, player, kMprisPlaylists, QStringLiteral("ActivatePlaylist"), {QVariant::fromValue(object)});
        },
        std::move(done));
}

// Reads on the worker, so a slow disk doesn't hold up the main thread. An address with another
// scheme, such as http, answers nothing.
void MprisPlayers::artworkFile(const QString& url, QObject* context,
                               std::function<void(std::optional<QByteArray>)> done) {
    request<std::optional<QByteArray>>(
        context,
        [url]() -> std::optional<QByteArray> {
            const QUrl parsed(url);
            if (!parsed.isValid() || parsed.scheme() != QLatin1String("file") || !parsed.isLocalFile())
                return std::nullopt;
            return readSmallRegularFile(parsed.toLocalFile(), maxArtworkBytes);
        },
        std::move(done));
}

QImage MprisPlayers::icon(const QString& desktopEntry) const {
    // The entry comes from the player and is joined to a directory below; a slash could lead out
    // of it, as in "../other".
    if (desktopEntry.isEmpty() || desktopEntry.contains(QLatin1Char('/'))) return {};
    if (const auto it = icons_.constFind(desktopEntry); it != icons_.cend()) return *it;
    QImage image;
    const QString file =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopEntry + QStringLiteral(".desktop"));
    const QString name = file.isEmpty() ? QString() : desktopFileIcon(file);
    if (!name.isEmpty() && !name.contains(QLatin1Char('/'))) {
        // Theme names only: a path could name anything, a FIFO included.
        const QIcon themed = QIcon::fromTheme(name);
        if (!themed.isNull()) image = themed.pixmap(QSize(64, 64)).toImage();
    }
    // A failed search is stored as a null image too, so the same entry doesn't search the disk at
    // each call.
    icons_.insert(desktopEntry, image);
    return image;
}

// Drops one player's cached root, or every root when the name is empty.
void MprisPlayers::forgetRoots(const QString& player) {
    // In the worker's order, so no reading after this one sees the old root.
    requestVoid(
        nullptr,
        [roots = roots_, player] {
            if (player.isEmpty())
                roots->byName.clear();
            else
                roots->byName.remove(player);
        },
        {});
}

// Also called when a name passes straight from one owner to another. The cached root and track go
// in that case too, since they describe the previous process and its unique name.
void MprisPlayers::onNameOwnerChanged(const QString& name, const QString&, const QString& newOwner) {
    if (!name.startsWith(kMprisPrefix)) return;
    forgetRoots(name);
    tracks_.remove(name);
    const bool owned = !newOwner.isEmpty();
    // Recorded as well as applied below, because the listing's result replaces running_ as a
    // whole. A later change to the same name overwrites the earlier one, so the last state counts.
    if (changedWhileListing_) changedWhileListing_->insert(name, owned);
    // Removed first even when the name has an owner, so a change of owner doesn't list it twice.
    running_.removeAll(name);
    if (owned) {
        running_ << name;
        running_.sort();
    }
    emit changed();
}

// The signal carries the interface, a map of changed values and a list of properties that changed
// without their values. Missing arguments read as empty.
void MprisPlayers::onPropertiesChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    const QString interface = arguments.isEmpty() ? QString() : arguments.constFirst().toString();
    if (interface == kMprisRoot) {
        // The signal names its sender by unique name while the roots are keyed by well-known name,
        // so all of them are cleared and read again when next needed.
        forgetRoots({});
        tracks_.clear();  // the next reads take the new identity
    }
    if (interface == kMprisPlayer) {
        const QVariantMap values = mprisMap(arguments.value(1));
        const QStringList invalidated = mprisStrings(arguments.value(2));
        const bool named = invalidated.contains(QLatin1String("PlaybackStatus")) ||
                           invalidated.contains(QLatin1String("Metadata"));
        // Goes through all tracks, as one process may own several player names. The iterator is
        // moved by hand because erase() already returns the next one.
        for (auto it = tracks_.begin(); it != tracks_.end();) {
            if (it->owner != message.service()) {
                ++it;
            } else if (named) {  // no values given: ask the player next time
                it = tracks_.erase(it);
            } else {
                // A value the signal leaves out keeps what the last read or signal gave: a pause
                // that sends only the status leaves title and artists as they were.
                if (const auto status = values.constFind(QStringLiteral("PlaybackStatus")); status != values.cend())
                    it->read.status = text(*status);
                if (const auto metadata = values.constFind(QStringLiteral("Metadata")); metadata != values.cend())
                    takeMetadata(it->read, *metadata);
                it->fresh = true;
                ++it;
            }
        }
    }
    // Sent even if no track matched, so that listeners can read a player for the first time.
    if (interface == kMprisPlayer || interface == kMprisRoot) emit changed();
}

}  // namespace pelmar
