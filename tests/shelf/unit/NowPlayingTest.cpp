// The now-playing bridge over fake media players: which track is shown,
// where commands go, shuffle, playlists, artwork and the change signal.
#include "platform/core/MediaPlayers.h"
#include "shelf/core/Delays.h"
#include "shelf/core/NowPlaying.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

using namespace std::chrono_literals;
using NowPlaying::Bridge;
using NowPlaying::Source;
using NowPlaying::Track;
using Player = FakeMediaPlayers::Player;

// Drives a Bridge over a FakeMediaPlayers whose players are keyed by bus name and whose calls list
// records each request as text, such as "read" or "send" followed by the name. A question takes a
// context object and a callback. When a player has to be asked, the callback waits for
// media.deliver(), so tests ask, deliver and then compare. The bridge remembers the player it last
// chose and sends later commands there, which makes the order of questions and commands matter.
// Time is faked too: delays.advance() moves the clock behind the change signal.
const QString kA = QStringLiteral("org.mpris.MediaPlayer2.a");
const QString kB = QStringLiteral("org.mpris.MediaPlayer2.b");

// Gives a player with two artists and no artwork, and tests then change the fields they need. The
// values are matched by position and several are strings, so a new field order could still compile
// and mix up status and title.
Player playerWith(const QString& status, const QString& title, const QString& identity = "Fake Player") {
    Player p;
    p.read = {identity, "fake", status, title, {"Ann", "Bob"}, {}};
    return p;
}

// Each test gets its own fixture, so no target, recorded call or pending delay carries over from
// one test to the next.
class NowPlayingBridge : public ::testing::Test {
protected:
    FakeDelays delays;
    FakeMediaPlayers media;
    // Built from media, so it must stay declared below it: members are constructed in this order
    // and destroyed in reverse.
    Bridge bridge{media};

    void SetUp() override { Delays::install(&delays); }
    // The installed pointer is to a member of this fixture, so it is taken back before that member
    // is destroyed.
    void TearDown() override { Delays::install(nullptr); }

    // current(), with the players' answers delivered; `answered` says
    // whether the answer came before delivery.
    std::optional<Track> current(bool* atOnce = nullptr) {
        // The outer optional tells whether the callback ran, the inner one whether there was a
        // track. A single optional could not tell "not answered" from "nothing playing".
        std::optional<std::optional<Track>> answer;
        bridge.current(nullptr, [&](std::optional<Track> t) { answer = t; });
        // Has to be read before deliver(), which would fill in a late answer and make it look
        // immediate.
        if (atOnce) *atOnce = answer.has_value();
        media.deliver();
        EXPECT_TRUE(answer.has_value());
        // An unanswered question has already failed the check above; it counts as no track here so
        // that the calling test can go on.
        return answer.value_or(std::nullopt);
    }
};

// With no player there is nobody to wait for: questions call back before any delivery, and
// commands without a target leave no entry in calls.
TEST_F(NowPlayingBridge, NoPlayerAnswersAtOnceAndAsksNothing) {
    bool atOnce = false;
    EXPECT_EQ(current(&atOnce), std::nullopt);
    EXPECT_TRUE(atOnce);
    // Each start value is the opposite of the expected answer, so a callback that does not run
    // fails the checks below.
    bool shuffle = true, listed = false, art = false;
    bridge.shuffling(nullptr, [&](bool on) { shuffle = on; });
    bridge.playlists(nullptr, [&](QStringList names) { listed = names.isEmpty(); });
    bridge.artwork(nullptr, [&](std::optional<QByteArray> bytes) { art = !bytes; });
    bridge.playPause();
    bridge.nextTrack();
    bridge.setShuffle(true);
    EXPECT_FALSE(shuffle);
    EXPECT_TRUE(listed);
    EXPECT_TRUE(art);
    EXPECT_TRUE(media.calls.isEmpty());
    EXPECT_EQ(bridge.target(), std::nullopt);
}

TEST_F(NowPlayingBridge, ChoosesThePlayingTrackElseTheFirstByName) {
    const struct {
        const char* name;
        QString a, b;
        // Empty when neither player is playing or paused, as a stopped player is not a candidate.
        std::optional<QString> chosen;
    } kChoiceCases[] = {
        {"a playing, b paused", "Playing", "Paused", kA},
        {"a paused, b playing", "Paused", "Playing", kB},
        {"both paused: the first by name", "Paused", "Paused", kA},
        {"both playing: the first by name", "Playing", "Playing", kA},
        {"a stopped, b paused", "Stopped", "Paused", kB},
        {"both stopped", "Stopped", "Stopped", std::nullopt},
    };
    for (const auto& c : kChoiceCases) {
        // A new fake and bridge for each case, because the bridge keeps its last target and the
        // "both stopped" case would otherwise see the one before.
        FakeMediaPlayers players;
        Bridge fresh(players);
        // b is put in before a, yet the calls checked below read a first: the order comes from the
        // names, not from insertion.
        players.players[kB] = playerWith(c.b, "Song B");
        players.players[kA] = playerWith(c.a, "Song A");
        std::optional<std::optional<Track>> answer;
        fresh.current(nullptr, [&](std::optional<Track> t) { answer = t; });
        EXPECT_FALSE(answer) << c.name << ": players are asked on the worker";
        players.deliver();
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(*answer ? std::optional((*answer)->source.busName) : std::nullopt, c.chosen) << c.name;
        EXPECT_EQ(fresh.lastRead() ? std::optional(fresh.lastRead()->busName) : std::nullopt, c.chosen) << c.name;
        EXPECT_EQ(players.calls, (QStringList{"read " + kA, "read " + kB})) << c.name;
        // Without a chosen player there is no bus name to build the expected command from.
        if (!c.chosen) continue;
        // Drops the two reads so that the command stands alone in the list.
        players.calls.clear();
        fresh.playPause();
        EXPECT_EQ(players.calls, QStringList{"send " + *c.chosen + " playPause"}) << c.name;
    }
}

// Calls trackFrom directly, with no bridge or delivery. Artists are joined with ", ", so Ann and
// Bob become "Ann, Bob" and an empty list an empty string. An artwork address is kept for http and
// https and dropped for the other schemes, while the track itself stays.
TEST_F(NowPlayingBridge, TrackFieldsFromThePlayersAnswer) {
    const Source source{kA, "VLC", "vlc"};
    const struct {
        const char* name;
        MediaPlayerRead read;
        // Empty when the answer gives no track: the player is stopped or the title is empty.
        std::optional<Track> track;
    } kTrackCases[] = {
        {"playing with web artwork", {"VLC", "vlc", "Playing", "T", {"Ann", "Bob"}, "https://x.org/a.jpg"},
         Track{"T", "Ann, Bob", true, source, "https://x.org/a.jpg"}},
        {"paused, http artwork", {"VLC", "vlc", "Paused", "T", {"Ann"}, "http://x.org/a.jpg"},
         Track{"T", "Ann", false, source, "http://x.org/a.jpg"}},
        {"file artwork is not a web address", {"VLC", "vlc", "Playing", "T", {}, "file:///tmp/a.png"},
         Track{"T", "", true, source, std::nullopt}},
        {"other schemes neither", {"VLC", "vlc", "Playing", "T", {}, "ftp://x.org/a.png"},
         Track{"T", "", true, source, std::nullopt}},
        {"stopped", {"VLC", "vlc", "Stopped", "T", {"Ann"}, {}}, std::nullopt},
        {"no title", {"VLC", "vlc", "Playing", "", {"Ann"}, {}}, std::nullopt},
    };
    for (const auto& c : kTrackCases) EXPECT_EQ(NowPlaying::trackFrom(source, c.read), c.track) << c.name;
    EXPECT_EQ(NowPlaying::name(source), "VLC");
    // "org.mpris.MediaPlayer2.a" is cut down to the part after its last dot, "a".
    EXPECT_EQ(NowPlaying::name(Source{kA, "", ""}), "a") << "without an identity, the end of the bus name";
}

TEST_F(NowPlayingBridge, AStoppedPlayerKeepsTheLastReadTarget) {
    media.players[kA] = playerWith("Playing", "Song A");
    media.players[kB] = playerWith("Paused", "Song B");
    // This reading makes a the target: it is playing and b is paused.
    ASSERT_TRUE(current());
    ASSERT_EQ(bridge.lastRead()->busName, kA);
    // Both players stay registered and can still be asked, but neither is a candidate now. A
    // reading that finds no track must leave the earlier target in place, or the next command
    // would have nowhere to go.
    media.players[kA].read.status = "Stopped";
    media.players[kB].read.status = "Stopped";
    EXPECT_EQ(current(), std::nullopt);
    EXPECT_EQ(bridge.lastRead()->busName, kA);
    // Quit: commands still go there and nothing asks whether it runs.
    media.players.erase(kA);
    media.calls.clear();
    bridge.nextTrack();
    bridge.previousTrack();
    EXPECT_EQ(media.calls, (QStringList{"send " + kA + " next", "send " + kA + " previous"}));
}

TEST_F(NowPlayingBridge, ShuffleIsReadAndSetOnTheTarget) {
    const struct {
        // Empty stands for a player that gives no shuffle state, which is read as off.
        std::optional<bool> player;
        bool read;
    } kShuffleCases[] = {{true, true}, {false, false}, {std::nullopt, false}};
    for (const auto& c : kShuffleCases) {
        media.players[kA] = playerWith("Paused", "Song");
        media.players[kA].shuffle = c.player;
        std::optional<bool> answer;
        // No current() comes before this, so in the first case the question has to find its player
        // by itself.
        bridge.shuffling(nullptr, [&](bool on) { answer = on; });
        media.deliver();
        EXPECT_EQ(answer, c.read);
    }
    media.calls.clear();
    bridge.setShuffle(true);
    media.deliver();
    // The target is known from the readings above, so setting shuffle adds one call and no new
    // read.
    EXPECT_EQ(media.calls, QStringList{"setShuffle " + kA + " true"});
    EXPECT_EQ(media.players[kA].shuffle, true);
}

// play() takes a name and looks it up in the last list delivered, so a playlists() answer has to
// come first. What goes to the player is the path.
TEST_F(NowPlayingBridge, PlaylistsByNameAreActivatedByPath) {
    media.players[kA] = playerWith("Playing", "Song");
    media.players[kA].playlists = {{"/p/1", "Only"}};
    // A value no answer can give, so a callback that does not run is noticed.
    QStringList names{"unanswered"};
    bridge.playlists(nullptr, [&](QStringList n) { names = n; });
    media.deliver();
    EXPECT_EQ(names, QStringList{"Only"});

    // The name holds quotes, a semicolon and spaces, and has to come back and match unchanged. Two
    // lists share it and differ only in path.
    media.players[kA].playlists = {{"/p/7", "Road \"trip\"; rm -rf"}, {"/p/8", ""}, {"/p/9", "Road \"trip\"; rm -rf"}};
    bridge.playlists(nullptr, [&](QStringList n) { names = n; });
    media.deliver();
    EXPECT_EQ(names, (QStringList{"Road \"trip\"; rm -rf", "Road \"trip\"; rm -rf"})) << "unnamed lists are left out";
    media.calls.clear();
    // Of the two lists with this name the first wins, /p/7 rather than /p/9.
    bridge.play("Road \"trip\"; rm -rf");
    bridge.play("Only");  // not in the last list
    EXPECT_EQ(media.calls, QStringList{"activatePlaylist " + kA + " /p/7"});
}

// A question to a target that has gone is answered with an empty list before any delivery.
// Commands differ: they are still sent to such a target.
TEST_F(NowPlayingBridge, PlaylistsOfATargetThatQuitAreNoneAtOnce) {
    media.players[kA] = playerWith("Playing", "Song");
    ASSERT_TRUE(current());
    media.players.erase(kA);
    // Removes the read made by current(), so that an empty list proves playlists() asked nothing.
    media.calls.clear();
    std::optional<QStringList> names;
    bridge.playlists(nullptr, [&](QStringList n) { names = n; });
    // The optional must hold an empty list; left unanswered, it would not be equal.
    EXPECT_EQ(names, QStringList{});
    EXPECT_TRUE(media.calls.isEmpty());
}

// Bytes come back for a file address with content. An empty or unreadable file, a web address and
// a missing address all answer with nothing, so a caller need not handle empty bytes.
TEST_F(NowPlayingBridge, ArtworkIsTheFileBehindTheTargetsAddress) {
    const struct {
        const char* name;
        QString artUrl;
        std::optional<QByteArray> bytes;
    } kArtCases[] = {
        {"a file", "file:///art/a.png", QByteArray("PNG")},
        {"an empty file", "file:///art/empty.png", std::nullopt},
        {"a file that cannot be read", "file:///art/missing.png", std::nullopt},
        {"a web address", "https://x.org/a.png", std::nullopt},
        {"none", "", std::nullopt},
    };
    // Files are keyed by their full address. missing.png has no entry, which makes it the
    // unreadable case.
    media.artworkFiles["file:///art/a.png"] = "PNG";
    media.artworkFiles["file:///art/empty.png"] = "";
    for (const auto& c : kArtCases) {
        media.players[kB] = playerWith("Playing", "Song");
        media.players[kB].read.artUrl = c.artUrl;
        std::optional<std::optional<QByteArray>> answer;
        bridge.artwork(nullptr, [&](std::optional<QByteArray> b) { answer = b; });
        media.deliver();
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(*answer, c.bytes) << c.name;
    }
}

TEST_F(NowPlayingBridge, ReadingsUnderWayAreSharedUntilACommand) {
    media.players[kA] = playerWith("Playing", "Song");
    int answers = 0;
    bridge.current(nullptr, [&](auto) { ++answers; });
    bridge.current(nullptr, [&](auto) { ++answers; });
    EXPECT_EQ(media.calls, QStringList{"read " + kA}) << "the second asks nothing new";
    // A reading begun before the command may describe the state before it, so later questions must
    // not join it. The command reaches a although no answer has been delivered yet.
    bridge.playPause();
    bridge.current(nullptr, [&](auto) { ++answers; });
    EXPECT_EQ(media.calls, (QStringList{"read " + kA, "send " + kA + " playPause", "read " + kA}))
        << "after a command the state is read again";
    media.deliver();
    // Two reads serve three callers: the first two share one, the third has the read made after
    // the command.
    EXPECT_EQ(answers, 3);
}

TEST_F(NowPlayingBridge, AnswersForAContextThatIsGoneAreDropped) {
    media.players[kA] = playerWith("Playing", "Song");
    auto* context = new QObject;
    bool called = false;
    bridge.current(context, [&](auto) { called = true; });
    // Deleted between the question and the delivery, so the answer arrives when its context no
    // longer exists.
    delete context;
    media.deliver();
    EXPECT_FALSE(called);
}

TEST_F(NowPlayingBridge, ChangesAreAnnouncedAtMostEveryTenthOfASecond) {
    int changes = 0;
    // The lambda counts into a local variable and stays connected as long as the bridge lives, so
    // nothing may emit the signal after the test body ends.
    QObject::connect(&bridge, &NowPlaying::Players::changed, [&] { ++changes; });
    media.emitChanged();
    media.emitChanged();
    media.emitChanged();
    EXPECT_EQ(changes, 1) << "the first at once";
    delays.advance(99ms);
    EXPECT_EQ(changes, 1);
    delays.advance(1ms);
    EXPECT_EQ(changes, 2) << "the others together, 100 ms later";
    // Nothing is left waiting, so the delay does not repeat by itself.
    delays.advance(1s);
    EXPECT_EQ(changes, 2);

    // A second has passed since the last announcement, so the next change is not held back and
    // needs no advance().
    media.players[kA] = playerWith("Playing", "Song");
    bridge.nextTrack();
    // Sending the command is not a change in itself; the count moves when the reply is delivered.
    EXPECT_EQ(changes, 2);
    media.deliver();
    EXPECT_EQ(changes, 3) << "a command's reply is a change";
}

}  // namespace
}  // namespace pelmar
