#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace pelmar {

// What one player says about itself and its track.
struct MediaPlayerRead {
    QString identity;      // the player's own name, as it shows it
    QString desktopEntry;  // its desktop file's name without ".desktop"
    QString status;        // "Playing", "Paused" or "Stopped"
    QString title;
    QStringList artists;
    QString artUrl;
    bool operator==(const MediaPlayerRead&) const = default;
};

struct MediaPlaylist {
    QString path;  // the player's object path for it
    QString name;
    bool operator==(const MediaPlaylist&) const = default;
};

enum class MediaCommand { playPause, next, previous };

// The media players of the session (MPRIS 2 on the session bus), each named
// by its bus name. Called on the main thread. Every request runs in the order
// given on one worker; `done` runs on the main thread unless `context` is
// gone by then, and always runs, with nothing when the player did not answer.
class MediaPlayers : public QObject {
    Q_OBJECT
public:
    // Bus names of the players that run, in name order. Answers at once.
    virtual QStringList running() const = 0;

    virtual void read(const QString& player, QObject* context,
                      std::function<void(std::optional<MediaPlayerRead>)> done) = 0;
    virtual void send(const QString& player, MediaCommand command, QObject* context,
                      std::function<void()> done) = 0;
    // Nothing when the player has no shuffle or did not answer.
    virtual void shuffle(const QString& player, QObject* context,
                         std::function<void(std::optional<bool>)> done) = 0;
    virtual void setShuffle(const QString& player, bool on, QObject* context, std::function<void()> done) = 0;
    // The user's own playlists, in the player's order.
    virtual void playlists(const QString& player, QObject* context,
                           std::function<void(std::vector<MediaPlaylist>)> done) = 0;
    virtual void activatePlaylist(const QString& player, const QString& path, QObject* context,
                                  std::function<void()> done) = 0;
    // The bytes of a "file:" artwork address: a regular file of at most
    // `maxArtworkBytes`; nothing for anything else.
    virtual void artworkFile(const QString& url, QObject* context,
                             std::function<void(std::optional<QByteArray>)> done) = 0;
    // The theme icon that the desktop file names; null when there is none.
    virtual QImage icon(const QString& desktopEntry) const = 0;

    static constexpr qint64 maxArtworkBytes = 10 * 1024 * 1024;
    // Every text a player sends is cut to this many UTF-16 units when it is
    // read (at a character boundary), so a title of millions of characters
    // costs nothing to lay out or draw; artwork addresses are kept whole up
    // to the longest file path and dropped beyond it.
    static constexpr qsizetype maxTextLength = 1024;
    static constexpr qsizetype maxAddressLength = 4096;

signals:
    // A player appeared or quit, or one of them changed a property.
    void changed();
};

// Players that tests set up. Requests wait until `deliver()` hands out their
// answers, so a test sees what was asked, in order, and when answers arrive.
class FakeMediaPlayers final : public MediaPlayers {
public:
    struct Player {
        MediaPlayerRead read;
        std::optional<bool> shuffle;
        std::vector<MediaPlaylist> playlists;
        bool answers = true;  // false: every request gets nothing
    };
    std::map<QString, Player> players;          // the running ones, by bus name
    std::map<QString, QByteArray> artworkFiles;  // "file:" address → bytes
    std::map<QString, QImage> icons;             // desktop entry → icon
    QStringList calls;                           // "read org.mpris.MediaPlayer2.a", "send … playPause", …

    QStringList running() const override;
    void read(const QString& player, QObject* context,
              std::function<void(std::optional<MediaPlayerRead>)> done) override;
    void send(const QString& player, MediaCommand command, QObject* context, std::function<void()> done) override;
    void shuffle(const QString& player, QObject* context, std::function<void(std::optional<bool>)> done) override;
    void setShuffle(const QString& player, bool on, QObject* context, std::function<void()> done) override;
    void playlists(const QString& player, QObject* context,
                   std::function<void(std::vector<MediaPlaylist>)> done) override;
    void activatePlaylist(const QString& player, const QString& path, QObject* context,
                          std::function<void()> done) override;
    void artworkFile(const QString& url, QObject* context,
                     std::function<void(std::optional<QByteArray>)> done) override;
    QImage icon(const QString& desktopEntry) const override;

    // Answers every waiting request (and those the answers make), in order.
    // Returns how many were answered.
    int deliver();
    std::size_t waiting() const { return queue_.size(); }
    void emitChanged() { emit changed(); }

private:
    // Runs on delivery: computes the answer from the players as they are then.
    void enqueue(QObject* context, QString call, std::function<void()> answer);
    const Player* answering(const QString& player) const;

    struct Waiting {
        QPointer<QObject> context;
        bool hadContext;
        std::function<void()> answer;
    };
    std::deque<Waiting> queue_;
};

QString mediaCommandName(MediaCommand command);  // "playPause", "next", "previous"

}  // namespace pelmar
