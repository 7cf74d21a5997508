#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pelmar {
class MediaPlayers;
struct MediaPlayerRead;
struct MediaPlaylist;
}  // namespace pelmar

// What the session's media players are playing, for the shelf's idle content
// and music panel, and their transport, shuffle and playlists. Every call is
// made on the main thread and every answer arrives there, unless the given
// context is gone first.
namespace pelmar::NowPlaying {

// One player, named by its bus name.
struct Source {
    QString busName;       // "org.mpris.MediaPlayer2.vlc"
    QString identity;      // the player's own name ("VLC media player")
    QString desktopEntry;  // its desktop file, for the icon
    bool operator==(const Source&) const = default;
};
// The name shown for the player: its identity, else the end of its bus name.
QString name(const Source& source);

struct Track {
    QString title;
    QString artist;                     // the artists joined with ", "
    bool isPlaying = false;
    Source source;
    std::optional<QString> artworkURL;  // an http or https address of the track's artwork
    bool operator==(const Track&) const = default;
};

// A track from a player's answer: none while stopped or without a title.
std::optional<Track> trackFrom(const Source& source, const MediaPlayerRead& read);

// Where the shelf asks. The four questions of the idle content must be
// answered; everything else answers as when no player runs unless a kind of
// players says otherwise.
class Players : public QObject {
    Q_OBJECT
public:
    // The track to show, or none: the first playing one, else the first one,
    // in the players' name order. None at once when no player runs.
    virtual void current(QObject* context, std::function<void(std::optional<Track>)> done) = 0;
    // The bytes behind the target's "file:" artwork address; none at once
    // without a target.
    virtual void artwork(QObject* context, std::function<void(std::optional<QByteArray>)> done) = 0;
    // The player's application icon; null when it has none.
    virtual QImage icon(Source source) const = 0;
    // The first player that runs, in name order.
    virtual std::optional<Source> firstRunning() const = 0;

    // Where commands go: the player of the last track handed out, else the
    // first that runs.
    virtual std::optional<Source> target() const { return std::nullopt; }
    virtual bool isRunning(const Source&) const { return false; }
    virtual void playPause() {}
    virtual void nextTrack() {}
    virtual void previousTrack() {}
    // False at once without a target, and when the player has no shuffle.
    virtual void shuffling(QObject*, std::function<void(bool)> done) { done(false); }
    virtual void setShuffle(bool) {}
    // The target's own playlists by name; none at once when it does not run.
    virtual void playlists(QObject*, std::function<void(QStringList)> done) { done({}); }
    // Starts the playlist of that name in the last list `playlists` gave.
    virtual void play(const QString&) {}

    static Players& shared();
    // nullptr restores the one that finds no player. Not owned.
    static void install(Players* players);

signals:
    // Something may have changed: a player came, went or changed a property,
    // or answered a command. At most once every 100 ms.
    void changed();
};

// Finds no player: every answer at once, empty.
class NoPlayers final : public Players {
public:
    void current(QObject*, std::function<void(std::optional<Track>)> done) override { done(std::nullopt); }
    void artwork(QObject*, std::function<void(std::optional<QByteArray>)> done) override { done(std::nullopt); }
    QImage icon(Source) const override { return {}; }
    std::optional<Source> firstRunning() const override { return std::nullopt; }
};

// The players of a `MediaPlayers` (MPRIS 2 in the program, a fake in tests).
class Bridge final : public Players {
public:
    explicit Bridge(MediaPlayers& media);

    void current(QObject* context, std::function<void(std::optional<Track>)> done) override;
    void artwork(QObject* context, std::function<void(std::optional<QByteArray>)> done) override;
    QImage icon(Source source) const override;
    std::optional<Source> firstRunning() const override;
    std::optional<Source> target() const override;
    bool isRunning(const Source& source) const override;
    void playPause() override;
    void nextTrack() override;
    void previousTrack() override;
    void shuffling(QObject* context, std::function<void(bool)> done) override;
    void setShuffle(bool on) override;
    void playlists(QObject* context, std::function<void(QStringList)> done) override;
    void play(const QString& playlist) override;

    // The player of the last track handed out; kept when it quits.
    const std::optional<Source>& lastRead() const { return lastRead_; }

private:
    struct Round;
    void finish(Round& round);
    void noteChange();
    void command(int which);
    Source sourceOf(const QString& busName) const;

    MediaPlayers& media_;
    std::optional<Source> lastRead_;
    QHash<QString, Source> known_;  // what each player last said of itself
    // One reading at a time: asking again while one is under way (and no
    // command went out since it began) waits for its answer, so a player
    // that never answers cannot pile readings up behind it.
    std::shared_ptr<Round> reading_;
    quint64 commands_ = 0;
    QString playlistsPlayer_;
    std::vector<std::pair<QString, QString>> lastPlaylists_;  // name, object path
    bool quiet_ = false;      // within 100 ms of the last `changed`
    bool pending_ = false;    // a change came in meanwhile
};

// The shared players' answers, as the shelf asks them.
inline void current(QObject* context, std::function<void(std::optional<Track>)> done) {
    Players::shared().current(context, std::move(done));
}
inline void artwork(QObject* context, std::function<void(std::optional<QByteArray>)> done) {
    Players::shared().artwork(context, std::move(done));
}
inline QImage icon(const Source& source) { return Players::shared().icon(source); }
inline std::optional<Source> firstRunning() { return Players::shared().firstRunning(); }

}  // namespace pelmar::NowPlaying
