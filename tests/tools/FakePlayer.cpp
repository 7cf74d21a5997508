// A media player on the session bus for the now-playing tests and benchmark:
// owns org.mpris.MediaPlayer2.NAME with the root, Player and Playlists
// interfaces, prints every call it gets as a line "call METHOD ARGS…", and
// takes commands on standard input, one a line:
//   title TEXT | long-title LENGTH | artist A;B | status Playing|Paused|Stopped
//   art URL | shuffle true|false|none | silent on|off (answer nothing) | quit
// Options: NAME [--identity TEXT] [--desktop-entry NAME] [--title TEXT]
//   [--title-length LENGTH] [--artist A;B] [--status S] [--art URL]
//   [--shuffle true|false|none] [--playlists A;B] (empty: none).
// A title of LENGTH characters repeats "A long title 0123456789 ". Prints
// "ready" once it owns the name.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

// Two inputs change one Player object: method calls from the bus, handled in handleMessage, and
// lines from standard input, handled in command. Both run from the same event loop in main, so
// they take turns and its fields need no lock. What clients read is built afresh from those fields
// by properties, and announce takes the values for its change signal from the same map, so replies
// and signals agree. Options are applied before the name is taken, and that comes before the ready
// line.
struct FakePlaylist {
    QDBusObjectPath path;
    QString name;
    QString icon;
};

// Writes path, name and icon as one D-Bus struct, signature (oss). The field order is the wire
// format, so it must match the reading operator below and the a(oss) in the introspection text.
QDBusArgument& operator<<(QDBusArgument& arg, const FakePlaylist& list) {
    arg.beginStructure();
    arg << list.path << list.name << list.icon;
    arg.endStructure();
    return arg;
}

// Nothing here reads a playlist from the bus, but qDBusRegisterMetaType needs both directions to
// compile.
const QDBusArgument& operator>>(const QDBusArgument& arg, FakePlaylist& list) {
    arg.beginStructure();
    arg >> list.path >> list.name >> list.icon;
    arg.endStructure();
    return arg;
}

}  // namespace

// The macro has to stand outside any namespace, which is why the unnamed namespace is closed
// before it and opened again after.
Q_DECLARE_METATYPE(FakePlaylist)

namespace {

const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPlaylists = QStringLiteral("org.mpris.MediaPlayer2.Playlists");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");

// Repeats the 24-character phrase once more than fits whole, then cuts. For 100 that is 100 / 24 +
// 1 = 5 repeats, 120 characters, cut to 100. Text that is not a number counts as 0 and gives an
// empty title.
QString longTitle(const QString& length) {
    const QString phrase = QStringLiteral("A long title 0123456789 ");
    const qsizetype n = length.toLongLong();
    return phrase.repeated(n / phrase.size() + 1).left(n);
}

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    // Standard output to a pipe is buffered in blocks, so without the flush a test waiting for a
    // line could hang.
    std::fflush(stdout);
}

class Player final : public QDBusVirtualObject {
public:
    QString identity = QStringLiteral("Fake Player");
    QString desktopEntry;
    QString title;
    QStringList artists;
    QString status = QStringLiteral("Stopped");
    QString art;
    // Three states: true, false, or no value, in which case the Shuffle property is left out
    // altogether.
    std::optional<bool> shuffle = false;
    QList<FakePlaylist> playlists;
    bool silent = false;
    // Goes into the track id, so Next and Previous change the metadata even though title and
    // artists stay the same.
    int track = 1;

    // Gives only the interface elements; the Introspect branch of handleMessage puts the node
    // element around them.
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.mpris.MediaPlayer2\"><method name=\"Raise\"/><method name=\"Quit\"/>"
            "<property name=\"Identity\" type=\"s\" access=\"read\"/>"
            "<property name=\"DesktopEntry\" type=\"s\" access=\"read\"/></interface>"
            "<interface name=\"org.mpris.MediaPlayer2.Player\"><method name=\"PlayPause\"/>"
            "<method name=\"Play\"/><method name=\"Pause\"/><method name=\"Stop\"/>"
            "<method name=\"Next\"/><method name=\"Previous\"/>"
            "<property name=\"PlaybackStatus\" type=\"s\" access=\"read\"/>"
            "<property name=\"Metadata\" type=\"a{sv}\" access=\"read\"/>"
            "<property name=\"Shuffle\" type=\"b\" access=\"readwrite\"/></interface>"
            "<interface name=\"org.mpris.MediaPlayer2.Playlists\"><method name=\"ActivatePlaylist\">"
            "<arg type=\"o\" direction=\"in\"/></method><method name=\"GetPlaylists\">"
            "<arg type=\"u\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"b\" direction=\"in\"/>"
            "<arg type=\"a(oss)\" direction=\"out\"/></method></interface>");
    }

    // Empty fields are left out instead of sent as empty strings, so a client meets a missing key.
    // The track id is there in every case, as an object path and not a string: track 2 gives
    // /fake/track/2.
    QVariantMap metadata() const {
        QVariantMap map;
        map.insert(QStringLiteral("mpris:trackid"),
                   QVariant::fromValue(QDBusObjectPath(QStringLiteral("/fake/track/%1").arg(track))));
        if (!title.isEmpty()) map.insert(QStringLiteral("xesam:title"), title);
        if (!artists.isEmpty()) map.insert(QStringLiteral("xesam:artist"), artists);
        if (!art.isEmpty()) map.insert(QStringLiteral("mpris:artUrl"), art);
        return map;
    }

    // The one source for Get, GetAll and announce. The C++ type of each value decides its D-Bus
    // type, hence the explicit quint32 and qlonglong. An interface not named here gives an empty
    // map.
    QVariantMap properties(const QString& interface) const {
        QVariantMap map;
        if (interface == kRoot) {
            map.insert(QStringLiteral("Identity"), identity);
            map.insert(QStringLiteral("DesktopEntry"), desktopEntry);
            map.insert(QStringLiteral("CanQuit"), false);
            map.insert(QStringLiteral("CanRaise"), false);
            map.insert(QStringLiteral("HasTrackList"), false);
            map.insert(QStringLiteral("SupportedUriSchemes"), QStringList());
            map.insert(QStringLiteral("SupportedMimeTypes"), QStringList());
        } else if (interface == kPlayer) {
            map.insert(QStringLiteral("PlaybackStatus"), status);
            map.insert(QStringLiteral("Metadata"), metadata());
            if (shuffle) map.insert(QStringLiteral("Shuffle"), *shuffle);
            map.insert(QStringLiteral("CanControl"), true);
            map.insert(QStringLiteral("CanPlay"), true);
            map.insert(QStringLiteral("CanPause"), true);
            map.insert(QStringLiteral("CanGoNext"), true);
            map.insert(QStringLiteral("CanGoPrevious"), true);
            map.insert(QStringLiteral("Rate"), 1.0);
            map.insert(QStringLiteral("Volume"), 1.0);
            map.insert(QStringLiteral("Position"), qlonglong(0));
        } else if (interface == kPlaylists) {
            map.insert(QStringLiteral("PlaylistCount"), quint32(playlists.size()));
            map.insert(QStringLiteral("Orderings"), QStringList{QStringLiteral("UserDefined")});
        }
        return map;
    }

    // Call it after the field has changed, since it sends the values as they are now. The names
    // must be properties of the Player interface that the map holds at that moment. The empty list
    // at the end of the signal says that no property was invalidated without its value.
    void announce(const QStringList& names) {
        QVariantMap changed;
        const QVariantMap all = properties(kPlayer);
        for (const QString& name : names) changed.insert(name, all.value(name));
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kProps, QStringLiteral("PropertiesChanged"));
        signal << kPlayer << changed << QStringList();
        QDBusConnection::sessionBus().send(signal);
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QStringList args;
        // Flattens every argument to text for the printed line and the comparisons below. Object
        // paths and variants are unwrapped first, so setting Shuffle to true prints "call Set
        // org.mpris.MediaPlayer2.Player Shuffle true".
        for (const QVariant& arg : message.arguments()) {
            if (arg.canConvert<QDBusObjectPath>())
                args << arg.value<QDBusObjectPath>().path();
            else if (arg.canConvert<QDBusVariant>())
                args << arg.value<QDBusVariant>().variant().toString();
            else
                args << arg.toString();
        }
        // Both texts go in with one arg call, so a %1 inside an argument is not replaced in turn.
        // Trimming drops the space left when there are no arguments.
        say(QStringLiteral("call %1 %2").arg(message.member(), args.join(QLatin1Char(' '))).trimmed());
        // The call is already printed but changes no state. Returning true matters: false would
        // make Qt answer with an error.
        if (silent) return true;  // the caller waits for its time-out
        const QString member = message.member();
        QDBusMessage reply = message.createReply();
        if (message.interface() == kProps && member == QLatin1String("GetAll")) {
            reply << properties(args.value(0));
        } else if (message.interface() == kProps && member == QLatin1String("Get")) {
            // With Shuffle at none the map lacks the key, so Get answers with an error while
            // GetAll simply omits it. The value is wrapped in QDBusVariant because Get must return
            // a variant; a bare QVariant would go out as the type it holds.
            const QVariantMap all = properties(args.value(0));
            if (!all.contains(args.value(1)))
                reply = message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such property"));
            else
                reply << QVariant::fromValue(QDBusVariant(all.value(args.value(1))));
        } else if (message.interface() == kProps && member == QLatin1String("Set")) {
            if (args.value(1) == QLatin1String("Shuffle")) {
                // Taken from the message itself, as args holds only text. The signal leaves before
                // the reply, which is sent at the end of the method.
                shuffle = message.arguments().value(2).value<QDBusVariant>().variant().toBool();
                announce({QStringLiteral("Shuffle")});
            }
        } else if (member == QLatin1String("PlayPause")) {
            // Anything but Playing turns into Playing, so a stopped player starts.
            status = status == QLatin1String("Playing") ? QStringLiteral("Paused") : QStringLiteral("Playing");
            announce({QStringLiteral("PlaybackStatus")});
        } else if (member == QLatin1String("Next") || member == QLatin1String("Previous")) {
            track += member == QLatin1String("Next") ? 1 : -1;
            announce({QStringLiteral("Metadata")});
        } else if (member == QLatin1String("GetPlaylists")) {
            reply << QVariant::fromValue(playlists);
        } else if (member == QLatin1String("Introspect")) {
            reply << QStringLiteral("<node>%1</node>").arg(introspect(kPath));
        }
        // Calls without a branch of their own, such as Play or ActivatePlaylist, get an empty
        // reply; a test sees them by their printed line.
        connection.send(reply);
        return true;
    }

    // Splits at the first space only, so "title A B" sets the title "A B", and "title" alone
    // clears it. The closing "done WORD" line comes after the change and its signal have been
    // made, so a test can wait for it before going on.
    void command(const QString& line) {
        const QString word = line.section(QLatin1Char(' '), 0, 0);
        const QString rest = line.section(QLatin1Char(' '), 1);
        if (word == QLatin1String("title") || word == QLatin1String("long-title")) {
            title = word == QLatin1String("title") ? rest : longTitle(rest);
            announce({QStringLiteral("Metadata")});
        } else if (word == QLatin1String("artist")) {
            artists = rest.split(QLatin1Char(';'), Qt::SkipEmptyParts);
            announce({QStringLiteral("Metadata")});
        } else if (word == QLatin1String("status")) {
            status = rest;
            announce({QStringLiteral("PlaybackStatus")});
        } else if (word == QLatin1String("art")) {
            art = rest;
            announce({QStringLiteral("Metadata")});
        } else if (word == QLatin1String("shuffle")) {
            // No signal is sent here; clients meet the new value at their next Get or GetAll.
            shuffle = rest == QLatin1String("none") ? std::nullopt : std::optional(rest == QLatin1String("true"));
        } else if (word == QLatin1String("silent")) {
            silent = rest == QLatin1String("on");
        } else if (word == QLatin1String("quit")) {
            // Leaves before the "done" line, so the end of the process is the only answer to quit.
            QCoreApplication::quit();
            return;
        }
        say(QStringLiteral("done ") + word);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Both the struct and its list need registering before a GetPlaylists reply can be marshalled.
    qDBusRegisterMetaType<FakePlaylist>();
    qDBusRegisterMetaType<QList<FakePlaylist>>();
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs("usage: FakePlayer NAME [options]\n", stderr);
        return 2;
    }
    Player player;
    const QString name = QStringLiteral("org.mpris.MediaPlayer2.") + args.takeFirst();
    QStringList lists{QStringLiteral("Morning"), QStringLiteral("Evening")};
    // Options come in pairs of key and value; an unknown key is skipped together with its value.
    while (args.size() >= 2) {
        const QString key = args.takeFirst(), value = args.takeFirst();
        if (key == QLatin1String("--identity")) player.identity = value;
        else if (key == QLatin1String("--desktop-entry")) player.desktopEntry = value;
        else if (key == QLatin1String("--title")) player.title = value;
        else if (key == QLatin1String("--title-length")) player.title = longTitle(value);
        else if (key == QLatin1String("--artist")) player.artists = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        else if (key == QLatin1String("--status")) player.status = value;
        else if (key == QLatin1String("--art")) player.art = value;
        else if (key == QLatin1String("--shuffle"))
            player.shuffle = value == QLatin1String("none") ? std::nullopt : std::optional(value == QLatin1String("true"));
        else if (key == QLatin1String("--playlists")) lists = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    // Paths count from 1, so by default Morning is /fake/playlist/1 and Evening /fake/playlist/2.
    // An empty --playlists value leaves no parts and so no playlists.
    for (int i = 0; i < lists.size(); ++i)
        player.playlists.append({QDBusObjectPath(QStringLiteral("/fake/playlist/%1").arg(i + 1)), lists[i], {}});

    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name, so a client that reacts to the name appearing
    // finds something to answer it. Taking the name fails if another process already owns it.
    if (!bus.isConnected() || !bus.registerVirtualObject(kPath, &player) || !bus.registerService(name)) {
        std::fputs("FakePlayer: cannot own the name on the session bus\n", stderr);
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Holds bytes until their newline arrives, as a read may end within a line or within a UTF-8
    // character. "title A" followed by " B\nstatus Playing\n" runs nothing at first, then two
    // commands.
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        // One read for each activation cannot block, since the notifier reported input; whatever
        // is left over activates it again.
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();  // the test went away
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (!line.isEmpty()) player.command(line);
        }
    });
    say(QStringLiteral("ready"));
    return app.exec();
}
