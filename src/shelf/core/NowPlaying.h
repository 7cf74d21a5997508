#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// What music players report, for the shelf's idle content and music panel.
// The bridge to the players (MPRIS 2 on the session bus) plugs in behind
// `Players`; until then none is found.
namespace pelmar::NowPlaying {

enum class Source { music, spotify };
QString name(Source source);  // "Music", "Spotify"

struct Track {
    QString title;
    QString artist;
    bool isPlaying = false;
    Source source = Source::music;
    std::optional<QString> artworkURL;  // a web address of the track's artwork
    bool operator==(const Track&) const = default;
};

class Players {
public:
    virtual ~Players() = default;
    // The track to show, or none; `done` runs on the main thread unless
    // `context` is gone first. Main thread.
    virtual void current(QObject* context, std::function<void(std::optional<Track>)> done) = 0;
    // The bytes of the current track's artwork when the player hands them
    // out itself; same threads as `current`.
    virtual void artwork(QObject* context, std::function<void(std::optional<QByteArray>)> done) = 0;
    // The player's application icon; null when it is not installed.
    virtual QImage icon(Source source) const = 0;
    // The first player that runs, in the order of `Source`.
    virtual std::optional<Source> firstRunning() const = 0;

    static Players& shared();
    // nullptr restores the one that finds no player. Not owned.
    static void install(Players* players);
};

// The shared players' answers, as the shelf asks them.
inline void current(QObject* context, std::function<void(std::optional<Track>)> done) {
    Players::shared().current(context, std::move(done));
}
inline void artwork(QObject* context, std::function<void(std::optional<QByteArray>)> done) {
    Players::shared().artwork(context, std::move(done));
}
inline QImage icon(Source source) { return Players::shared().icon(source); }

// Finds no player: no track, at once.
class NoPlayers final : public Players {
public:
    void current(QObject*, std::function<void(std::optional<Track>)> done) override { done(std::nullopt); }
    void artwork(QObject*, std::function<void(std::optional<QByteArray>)> done) override { done(std::nullopt); }
    QImage icon(Source) const override { return {}; }
    std::optional<Source> firstRunning() const override { return std::nullopt; }
};

}  // namespace pelmar::NowPlaying
