#pragma once

#include "platform/core/MediaPlayers.h"

#include <QDBusConnection>
#include <QHash>
#include <QThread>
#include <atomic>
#include <memory>

class QDBusMessage;

namespace pelmar {

// The MPRIS 2 players on the session bus ("org.mpris.MediaPlayer2.*"). One
// worker thread makes every call, each with a 2 s time-out and without
// starting a player that does not run; the main thread never waits on a
// player. The list of running players follows the bus's name changes.
class MprisPlayers final : public MediaPlayers {
    Q_OBJECT
public:
    // `busAddress` empty: the session bus. Without a bus no player runs.
    explicit MprisPlayers(const QString& busAddress = {});
    ~MprisPlayers() override;
    // Ends the worker thread: requests after this answer nothing. The
    // destructor does it too; a player list that lives for the process
    // calls it when the event loop ends, before Qt's bus goes.
    void stop();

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

    static constexpr int callTimeoutMs = 2000;

    // A text a player sent, cut to `maxTextLength`.
    static QString text(const QVariant& value);

    // The title, artists and artwork address of a player's "Metadata"
    // property, whatever types the player sent.
    static void takeMetadata(MediaPlayerRead& read, const QVariant& metadata);

private slots:
    void onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void onPropertiesChanged(const QDBusMessage& message);

private:
    // Runs `work` on the worker; its result goes to `done` on the main thread
    // unless `context` is gone by then.
    template <class T>
    void request(QObject* context, std::function<T()> work, std::function<void(T)> done);
    void requestVoid(QObject* context, std::function<void()> work, std::function<void()> done);

    QString connectionName_;
    QDBusConnection bus_;
    QThread thread_;
    QObject* worker_ = nullptr;  // lives on thread_: the requests' receiver
    std::shared_ptr<std::atomic_bool> stopping_;
    // What each player said of itself (identity, desktop entry), kept on the
    // worker until the name changes owner or the player announces a change.
    std::shared_ptr<struct MprisRootCache> roots_;
    void forgetRoots(const QString& player);
    // Each player's last read with the changes its signals brought since
    // (main thread), by bus name; `owner` is the unique name that signs them.
    struct Track {
        QString owner;
        MediaPlayerRead read;
        bool fresh = false;  // a signal changed it since the last read
    };
    QHash<QString, Track> tracks_;
    QStringList running_;
    // Names seen coming or going while the first listing was under way.
    std::optional<QHash<QString, bool>> changedWhileListing_;
    mutable QHash<QString, QImage> icons_;
};

// The bytes of a regular file of at most `maxBytes`, opened without waiting
// (a FIFO never blocks); nothing for anything else.
std::optional<QByteArray> readSmallRegularFile(const QString& path, qint64 maxBytes);

}  // namespace pelmar
