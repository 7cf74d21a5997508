/*
 * Simulates media players for tests by queueing requests instead of answering them. Each request
 * is logged in `calls` at once, while its answer waits as a closure in `queue_`. Nothing is
 * answered until deliver() runs the closures, oldest first, and they look at the public maps only
 * then, so a test can still change a player between request and answer.
 */
#include "platform/core/MediaPlayers.h"

namespace pelmar {

QString mediaCommandName(MediaCommand command) {
    switch (command) {
    case MediaCommand::playPause: return QStringLiteral("playPause");
    case MediaCommand::next: return QStringLiteral("next");
    case MediaCommand::previous: return QStringLiteral("previous");
    }
    // Reached only by a value outside the enumerators, which gives a null string.
    return {};
}

QStringList FakeMediaPlayers::running() const {
    QStringList names;
    for (const auto& [name, player] : players) names << name;  // std::map: name order
    return names;
}

// The pointer leads into `players` and holds only until that entry is erased, so the closures
// fetch it anew on delivery.
const FakeMediaPlayers::Player* FakeMediaPlayers::answering(const QString& player) const {
    const auto it = players.find(player);
    return it != players.end() && it->second.answers ? &it->second : nullptr;
}

void FakeMediaPlayers::enqueue(QObject* context, QString call, std::function<void()> answer) {
    calls << call;
    // Whether a context was given is stored apart, because a QPointer that is null from the start
    // looks the same as one whose object has died.
    queue_.push_back({context, context != nullptr, std::move(answer)});
}

void FakeMediaPlayers::read(const QString& player, QObject* context,
                            std::function<void(std::optional<MediaPlayerRead>)> done) {
    // The name is captured by value, since the caller's reference may be gone by the time of
    // delivery.
    enqueue(context, "read " + player, [this, player, done = std::move(done)] {
        const Player* p = answering(player);
        done(p ? std::optional(p->read) : std::nullopt);
    });
}

void FakeMediaPlayers::send(const QString& player, MediaCommand command, QObject* context,
                            std::function<void()> done) {
    // Only logged: no player's state changes, and `done` runs even for a player that does not
    // answer.
    enqueue(context, "send " + player + " " + mediaCommandName(command), std::move(done));
}

void FakeMediaPlayers::shuffle(const QString& player, QObject* context,
                               std::function<void(std::optional<bool>)> done) {
    enqueue(context, "shuffle " + player, [this, player, done = std::move(done)] {
        const Player* p = answering(player);
        // Empty both for a player that does not answer and for one without a shuffle setting.
        done(p ? p->shuffle : std::nullopt);
    });
}

void FakeMediaPlayers::setShuffle(const QString& player, bool on, QObject* context, std::function<void()> done) {
    enqueue(context, "setShuffle " + player + (on ? " true" : " false"), [this, player, on, done = std::move(done)] {
        // Looks the player up itself because answering() returns a const pointer. An unknown or
        // silent player is left alone, yet `done` still runs.
        if (auto it = players.find(player); it != players.end() && it->second.answers) it->second.shuffle = on;
        done();
    });
}

void FakeMediaPlayers::playlists(const QString& player, QObject* context,
                                 std::function<void(std::vector<MediaPlaylist>)> done) {
    enqueue(context, "playlists " + player, [this, player, done = std::move(done)] {
        const Player* p = answering(player);
        done(p ? p->playlists : std::vector<MediaPlaylist>{});
    });
}

void FakeMediaPlayers::activatePlaylist(const QString& player, const QString& path, QObject* context,
                                        std::function<void()> done) {
    enqueue(context, "activatePlaylist " + player + " " + path, std::move(done));
}

void FakeMediaPlayers::artworkFile(const QString& url, QObject* context,
                                   std::function<void(std::optional<QByteArray>)> done) {
    enqueue(context, "artworkFile " + url, [this, url, done = std::move(done)] {
        const auto it = artworkFiles.find(url);
        done(it != artworkFiles.end() ? std::optional(it->second) : std::nullopt);
    });
}

QImage FakeMediaPlayers::icon(const QString& desktopEntry) const {
    const auto it = icons.find(desktopEntry);
    return it != icons.end() ? it->second : QImage();
}

int FakeMediaPlayers::deliver() {
    int count = 0;
    // Tested afresh each round, so requests made by an answer are delivered in this same call.
    while (!queue_.empty()) {
        // Taken off the queue before it runs, because the answer may push new requests onto it.
        Waiting next = std::move(queue_.front());
        queue_.pop_front();
        ++count;
        // Dropped only when a context was given and has since been destroyed; a request made
        // without one is still answered.
        if (next.hadContext && !next.context) continue;
        next.answer();
    }
    return count;
}

}  // namespace pelmar
