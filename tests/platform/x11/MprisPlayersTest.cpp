// The MPRIS 2 players on the test's own session bus, against the fake player
// tool: names, reads, commands, players coming and going, a player that never
// answers, property changes and artwork files.
#include "platform/MprisPlayers.h"
#include "support/FakePlayerProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakePlayerProcess;

// The build must define this macro as a string literal, the path of the fake player program.
const QString kFakePlayer = QStringLiteral(PELMAR_FAKE_PLAYER);

// Runs one request and waits for its answer.
template <class T, class Ask>
std::optional<T> answerOf(Ask ask) {
    // Empty means that no answer came. T is often an optional itself, so callers see two levels:
    // the outer says whether an answer arrived, the inner whether it held anything.
    std::optional<T> answer;
    bool answered = false;
    ask([&](T value) {
        answer = std::move(value);
        answered = true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return answered; }, 10s));
    return answer;
}

// The same for requests that only report completion; false after ten seconds without it.
bool doneOf(const std::function<void(std::function<void()>)>& ask) {
    bool answered = false;
    ask([&] { answered = true; });
    return test::waitUntil([&] { return answered; }, 10s);
}

TEST(MprisPlayers, ReadsAndCommandsReachThePlayer) {
    FakePlayerProcess one;
    ASSERT_TRUE(one.start(kFakePlayer, "one",
                          {"--identity", "Fake One", "--desktop-entry", "fake-one", "--title", "Song",
                           "--artist", "Ann;Bob", "--status", "Playing", "--art", "https://example.org/a.png",
                           "--shuffle", "true"}));
    MprisPlayers players;
    // The list fills while the event loop turns, so each test waits for the player before asking
    // it anything.
    ASSERT_TRUE(test::waitUntil([&] { return players.running() == QStringList{one.busName()}; }));

    const auto read = answerOf<std::optional<MediaPlayerRead>>(
        [&](auto done) { players.read(one.busName(), nullptr, done); });
    // Checks both levels: an answer came, and it carries the player's state.
    ASSERT_TRUE(read && *read);
    // The two names given to the fake player as one string with a semicolon come back as two
    // artists.
    EXPECT_EQ(**read, (MediaPlayerRead{"Fake One", "fake-one", "Playing", "Song", {"Ann", "Bob"},
                                       "https://example.org/a.png"}));

    const struct {
        MediaCommand command;
        const char* call;
    } kMprisCommandCases[] = {{MediaCommand::playPause, "PlayPause"},
                              {MediaCommand::next, "Next"},
                              {MediaCommand::previous, "Previous"}};
    for (const auto& c : kMprisCommandCases) {
        // Completion alone would not show that the right method was called, so the player's own
        // record of calls is checked as well.
        EXPECT_TRUE(doneOf([&](auto done) { players.send(one.busName(), c.command, nullptr, done); }));
        EXPECT_TRUE(one.waitForCall(c.call)) << c.call;
    }

    // The outer optional is the answer, the inner one the player's value, so false stays distinct
    // from a player that gave none.
    EXPECT_EQ(answerOf<std::optional<bool>>([&](auto done) { players.shuffle(one.busName(), nullptr, done); }),
              std::optional<std::optional<bool>>(true));
    EXPECT_TRUE(doneOf([&](auto done) { players.setShuffle(one.busName(), false, nullptr, done); }));
    EXPECT_TRUE(one.waitForCall("Set org.mpris.MediaPlayer2.Player Shuffle false"));
    // Read again after the write, so the value has to come from the player's new state.
    EXPECT_EQ(answerOf<std::optional<bool>>([&](auto done) { players.shuffle(one.busName(), nullptr, done); }),
              std::optional<std::optional<bool>>(false));

    const auto lists = answerOf<std::vector<MediaPlaylist>>(
        [&](auto done) { players.playlists(one.busName(), nullptr, done); });
    EXPECT_EQ(lists, (std::vector<MediaPlaylist>{{"/fake/playlist/1", "Morning"}, {"/fake/playlist/2", "Evening"}}));
    // The arguments are the start index, the greatest number of playlists, the order, and whether
    // it is reversed.
    EXPECT_TRUE(one.waitForCall("GetPlaylists 0 1000 UserDefined false"));
    // A playlist is activated by its object path, not by its display name.
    EXPECT_TRUE(doneOf([&](auto done) { players.activatePlaylist(one.busName(), "/fake/playlist/2", nullptr, done); }));
    EXPECT_TRUE(one.waitForCall("ActivatePlaylist /fake/playlist/2"));
}

TEST(MprisPlayers, PlayersComeAndGoAndChangesAreAnnounced) {
    FakePlayerProcess b;
    // Started before the list exists, so it must be found among the names already on the bus;
    // alpha below must be noticed as it appears.
    ASSERT_TRUE(b.start(kFakePlayer, "bravo", {"--title", "B", "--status", "Paused"}));
    MprisPlayers players;
    int changes = 0;
    QObject::connect(&players, &MediaPlayers::changed, [&] { ++changes; });
    ASSERT_TRUE(test::waitUntil([&] { return players.running() == QStringList{b.busName()}; }));

    FakePlayerProcess a;  // appears later, sorts first
    ASSERT_TRUE(a.start(kFakePlayer, "alpha", {"--title", "A", "--status", "Playing"}));
    ASSERT_TRUE(test::waitUntil([&] { return players.running() == QStringList{a.busName(), b.busName()}; }));
    const auto read = answerOf<std::optional<MediaPlayerRead>>(
        [&](auto done) { players.read(a.busName(), nullptr, done); });
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->title, "A");

    // Players appearing may already have moved the counter, so only a rise from this point shows
    // that the property change was announced.
    const int before = changes;
    ASSERT_TRUE(a.command("title A2"));
    EXPECT_TRUE(test::waitUntil([&] { return changes > before; })) << "a property change is announced";

    b.stop();
    ASSERT_TRUE(test::waitUntil([&] { return players.running() == QStringList{a.busName()}; }));
    // One clock covers both the command and the read that follow.
    QElapsedTimer clock;
    clock.start();
    // The command has nobody to reach, yet its completion must still be called.
    EXPECT_TRUE(doneOf([&](auto done) { players.send("org.mpris.MediaPlayer2.bravo", MediaCommand::playPause, nullptr, done); }));
    const auto gone = answerOf<std::optional<MediaPlayerRead>>(
        [&](auto done) { players.read("org.mpris.MediaPlayer2.bravo", nullptr, done); });
    // The request is answered, and the answer is that there is no player.
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone) << "a player that quit is not started again";
    EXPECT_LT(clock.elapsed(), 1500) << "nobody waits on a name without an owner";
}

TEST(MprisPlayers, AChangeSignalIsTheNextAnswerWithoutAskingThePlayer) {
    FakePlayerProcess one;
    ASSERT_TRUE(one.start(kFakePlayer, "one", {"--title", "Start", "--artist", "Ann", "--status", "Playing"}));
    MprisPlayers players;
    int changes = 0;
    QObject::connect(&players, &MediaPlayers::changed, [&] { ++changes; });
    ASSERT_TRUE(test::waitUntil([&] { return !players.running().isEmpty(); }));
    // Folds the two levels into one: no answer and an empty answer both become nothing.
    const auto readOne = [&] {
        const auto read = answerOf<std::optional<MediaPlayerRead>>(
            [&](auto done) { players.read(one.busName(), nullptr, done); });
        return read ? *read : std::nullopt;
    };
    const QString getAll = QStringLiteral("GetAll org.mpris.MediaPlayer2.Player");
    // The first read fetches the whole state from the player. The status signal below carries no
    // title or artist, so those must come from what was known before.
    ASSERT_TRUE(readOne());

    // A signal with the track, then one with only the status: each next read
    // is the player's state as signalled, with no call to the player.
    const struct {
        const char* command;
        const char* status;
        const char* title;
    } kSignalCases[] = {{"title Second", "Playing", "Second"}, {"status Paused", "Paused", "Second"}};
    for (const auto& c : kSignalCases) {
        // Cleared before the command, so a GetAll found afterwards can only belong to this round.
        one.clearCalls();
        // Taken before the command is sent; the signal could otherwise arrive first and the wait
        // would never end.
        const int before = changes;
        ASSERT_TRUE(one.command(c.command));
        ASSERT_TRUE(test::waitUntil([&] { return changes > before; })) << c.command;
        const auto read = readOne();
        ASSERT_TRUE(read) << c.command;
        EXPECT_EQ(read->status, c.status) << c.command;
        // In the second round only the status was signalled, so the title is still the one from
        // the first.
        EXPECT_EQ(read->title, c.title) << c.command;
        EXPECT_EQ(read->artists, QStringList{"Ann"}) << c.command;
        EXPECT_FALSE(one.calls().contains(getAll)) << c.command;
    }

    // With no signal since, the player is asked again (a poll sees changes
    // of a player that never signals).
    one.clearCalls();
    // The reads in the loop have used up the signalled state, so this one must go to the player.
    ASSERT_TRUE(readOne());
    EXPECT_TRUE(one.waitForCall(getAll));

    // Gone and back under the same name: its new state, not the old signal's.
    one.stop();
    // The list must be seen empty first. Otherwise the wait after the restart could be met by the
    // old entry.
    ASSERT_TRUE(test::waitUntil([&] { return players.running().isEmpty(); }));
    ASSERT_TRUE(one.start(kFakePlayer, "one", {"--title", "Again", "--status", "Playing"}));
    ASSERT_TRUE(test::waitUntil([&] { return !players.running().isEmpty(); }));
    const auto again = readOne();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->title, "Again");
}

TEST(MprisPlayers, EveryTextIsCutWhenRead) {
    // A title of hundreds of thousands of characters (millions would outlast
    // the bus call's time-out on a loaded machine), more artists than fit,
    // an artwork address longer than any file path: read from the player and
    // from its change signal.
    QStringList artists;
    // The names run from Artist 0 to Artist 1999, more than 20000 characters when joined.
    for (int i = 0; i < 2000; ++i) artists << QStringLiteral("Artist %1").arg(i);
    // 20 characters of prefix and 5000 of filler make an address of 5020 characters.
    const QString art = QStringLiteral("https://example.org/") + QString(5000, QLatin1Char('a'));
    FakePlayerProcess one;
    ASSERT_TRUE(one.start(kFakePlayer, "one",
                          {"--title-length", "300000", "--artist", artists.join(QLatin1Char(';')), "--art", art,
                           "--identity", QString(3000, QLatin1Char('I')), "--status", "Playing"}));
    MprisPlayers players;
    int changes = 0;
    QObject::connect(&players, &MediaPlayers::changed, [&] { ++changes; });
    ASSERT_TRUE(test::waitUntil([&] { return !players.running().isEmpty(); }));
    const QString start = QStringLiteral("A long title 0123456789 A long title");
    // The first pass reads the state by asking the player, the second after a change signal with a
    // new long title. Both ways have to apply the same limits.
    for (const char* how : {"asked", "signalled"}) {
        if (QLatin1String(how) == QLatin1String("signalled")) {
            const int before = changes;
            ASSERT_TRUE(one.command("long-title 200000"));
            ASSERT_TRUE(test::waitUntil([&] { return changes > before; }));
        }
        const auto read = answerOf<std::optional<MediaPlayerRead>>(
            [&](auto done) { players.read(one.busName(), nullptr, done); });
        ASSERT_TRUE(read && *read) << how;
        const MediaPlayerRead& got = **read;
        // Equality, not just an upper bound: a text that is too long is shortened to the limit and
        // not dropped.
        EXPECT_EQ(got.title.size(), MediaPlayers::maxTextLength) << how;
        EXPECT_TRUE(got.title.startsWith(start)) << how;
        EXPECT_EQ(got.identity.size(), MediaPlayers::maxTextLength) << how;
        ASSERT_FALSE(got.artists.isEmpty()) << how;
        EXPECT_EQ(got.artists.front(), "Artist 0") << how;
        // The limit applies to the artists together, as joined for display, with up to 16
        // characters of leeway.
        EXPECT_LE(got.artists.join(QStringLiteral(", ")).size(), MediaPlayers::maxTextLength + 16) << how;
        EXPECT_TRUE(got.artUrl.isEmpty()) << how << ": a cut address would name something else";
    }
}

TEST(MprisPlayers, APlayerThatNeverAnswersCostsOneTimeOut) {
    FakePlayerProcess mute, one;
    ASSERT_TRUE(mute.start(kFakePlayer, "mute", {"--title", "M", "--status", "Playing"}));
    ASSERT_TRUE(one.start(kFakePlayer, "one", {"--title", "O", "--status", "Playing"}));
    // Silenced before the list is created, so the player holds its name on the bus but answers
    // nothing from the start.
    ASSERT_TRUE(mute.command("silent on"));
    MprisPlayers players;
    ASSERT_TRUE(test::waitUntil([&] { return players.running().size() == 2; }));

    QElapsedTimer clock;
    clock.start();
    // The outer level tells that the callback ran, the inner one whether it brought a state.
    std::optional<std::optional<MediaPlayerRead>> silent, next;
    qint64 nextAt = -1;
    // Asked first, so that the read of the answering player comes behind the silent one.
    players.read(mute.busName(), nullptr, [&](auto r) { silent = r; });
    players.read(one.busName(), nullptr, [&](auto r) {
        next = r;
        // Noted inside the callback, so the time between the answer and the end of the wait does
        // not count.
        nextAt = clock.elapsed();
    });
    // Measured after both requests were made: they only hand the work over and return.
    EXPECT_LT(clock.elapsed(), 200) << "the main thread never waits";
    ASSERT_TRUE(test::waitUntil([&] { return next.has_value(); }, 10s));
    // No wait of its own: once the second answer is here, the first must have been given too.
    ASSERT_TRUE(silent);
    EXPECT_FALSE(*silent);
    ASSERT_TRUE(*next);
    EXPECT_EQ((*next)->title, "O");
    // Counted from before the first request, so the silent player's whole time-out has to fit in
    // as well.
    EXPECT_LT(nextAt, 2500) << "the call after a silent one answers within its time-out";
}

TEST(MprisPlayers, ArtworkOnlyFromSmallRegularFiles) {
    test::TempHome home;
    const fs::path small = home / "cover.png", big = home / "big.png", fifo = home / "fifo.png",
                   folder = home / "folder.png", limit = home / "limit.png";
    // Eight bytes that are no real picture: the file's contents are returned without being
    // decoded.
    test::writeFile(small, "PNGBYTES");
    // 11 MiB, or 11534336 bytes, which must be over the limit.
    test::writeFile(big, std::string(11 * 1024 * 1024, 'x'));
    // Exactly at the limit, which still counts as small enough.
    test::writeFile(limit, std::string(MediaPlayers::maxArtworkBytes, 'y'));
    // A pipe without a writer would block a plain open for reading, so it has to be refused
    // without hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    const auto url = [](const fs::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())).toString(); };

    MprisPlayers players;
    const struct {
        QString url;
        // No value means that the request must be answered with nothing.
        std::optional<qsizetype> size;
    } kArtworkCases[] = {{url(small), 8},
                         {url(limit), MediaPlayers::maxArtworkBytes},
                         {url(big), std::nullopt},
                         {url(fifo), std::nullopt},
                         {url(folder), std::nullopt},
                         {url(home / "missing.png"), std::nullopt},
                         {"https://example.org/cover.png", std::nullopt},
                         {"not a url", std::nullopt}};
    for (const auto& c : kArtworkCases) {
        const auto bytes = answerOf<std::optional<QByteArray>>(
            [&](auto done) { players.artworkFile(c.url, nullptr, done); });
        // Refusals must be answered too; only a callback that never ran fails here.
        ASSERT_TRUE(bytes) << c.url.toStdString();
        EXPECT_EQ(bytes->has_value() ? std::optional((*bytes)->size()) : std::nullopt, c.size) << c.url.toStdString();
    }
}

// The names of this process's threads.
QStringList threadNames() {
    // Linux keeps one folder per thread here, each with a comm file holding the thread's name and
    // a line end. The kernel cuts names to 15 characters, so a name searched for must fit;
    // pelmar.nowplay has 14.
    QStringList names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        QFile comm(QString::fromStdString((task.path() / "comm").string()));
        // A thread may end between the listing and the opening, so a file that does not open is
        // passed over.
        if (comm.open(QIODevice::ReadOnly)) names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

TEST(MprisPlayers, StopEndsTheWorkerThreadAndLaterRequestsAnswerNothing) {
    // A player list that lives for the process is stopped when the event loop
    // ends: a worker still calling the bus while the process exits corrupted
    // the heap.
    FakePlayerProcess one;
    ASSERT_TRUE(one.start(kFakePlayer, "one", {"--title", "Song"}));
    MprisPlayers players;
    ASSERT_TRUE(test::waitUntil([&] { return players.running() == QStringList{one.busName()}; }));
    const auto worker = [] { return threadNames().filter(QStringLiteral("pelmar.nowplay")).size(); };
    // Shows that the name matches a thread while the worker runs; without this, the count of 0
    // below would prove nothing.
    EXPECT_EQ(worker(), 1);
    players.stop();
    // The thread has finished its work; the system lets it go a moment later.
    EXPECT_TRUE(test::waitUntil([&] { return worker() == 0; }, 10s));
    bool answered = false;
    players.read(one.busName(), nullptr, [&](auto) { answered = true; });
    // Here the wait is meant to run out: a request made after stop never calls back, so this line
    // takes a full second.
    EXPECT_FALSE(test::waitUntil([&] { return answered; }, 1s));
    players.stop();  // twice is harmless, and so is the destructor after it
}

TEST(MprisPlayers, WithoutABusNoPlayerAtOnce) {
    test::TempHome home;  // an empty runtime folder: no bus socket in it
    // The environment belongs to the whole process, so both values are kept to be put back for
    // other tests.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS"), runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(home.path().string()));
    for (const QString& given : {QStringLiteral("unix:path=/nonexistent/pelmar-bus"), QString()}) {
        // Empty: the session's bus, which this session does not have (and
        // none is started for it).
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QElapsedTimer clock;
        clock.start();
        MprisPlayers players(given);
        // Checked without turning the event loop: the list has to be empty from the start.
        EXPECT_TRUE(players.running().isEmpty());
        const auto read = answerOf<std::optional<MediaPlayerRead>>(
            [&](auto done) { players.read("org.mpris.MediaPlayer2.any", nullptr, done); });
        // Without a bus the request still answers, with no player, and does not leave the caller
        // waiting.
        ASSERT_TRUE(read);
        EXPECT_FALSE(*read);
        // The clock started before the constructor, so a slow attempt to connect would count as
        // well.
        EXPECT_LT(clock.elapsed(), 1000) << given.toStdString();
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    qputenv("XDG_RUNTIME_DIR", runtime);
}

TEST(MprisPlayers, AnswersForAContextThatIsGoneAreDropped) {
    FakePlayerProcess one;
    ASSERT_TRUE(one.start(kFakePlayer, "one", {"--title", "O", "--status", "Playing"}));
    MprisPlayers players;
    ASSERT_TRUE(test::waitUntil([&] { return !players.running().isEmpty(); }));
    auto* context = new QObject;
    // Starts true, and only the first callback can make it false.
    bool dropped = true, later = false;
    players.read(one.busName(), context, [&](auto) { dropped = false; });
    // Deleted before the event loop turns again, so the answer cannot have been delivered yet.
    delete context;
    // This read marks the end of the wait: it was asked later, so once it is answered the first
    // answer has had its turn.
    players.read(one.busName(), nullptr, [&](auto) { later = true; });
    ASSERT_TRUE(test::waitUntil([&] { return later; }));
    EXPECT_TRUE(dropped);
}

}  // namespace
}  // namespace pelmar
