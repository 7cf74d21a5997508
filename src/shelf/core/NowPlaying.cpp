#include "shelf/core/NowPlaying.h"

#include "platform/core/MediaPlayers.h"
#include "shelf/core/Delays.h"

#include <QPointer>
#include <QUrl>
#include <chrono>

namespace pelmar::NowPlaying {

namespace {

Players*& installedPlayers() {
    static Players* players = nullptr;
    return players;
}

const QString kNowPlayingPrefix = QStringLiteral("org.mpris.MediaPlayer2.");

}  // namespace

QString name(const Source& source) {
    if (!source.identity.isEmpty()) return source.identity;
    return source.busName.startsWith(kNowPlayingPrefix) ? source.busName.mid(kNowPlayingPrefix.size())
                                                        : source.busName;
}

std::optional<Track> trackFrom(const Source& source, const MediaPlayerRead& read) {
    if (read.status == QLatin1String("Stopped") || read.title.isEmpty()) return std::nullopt;
    Track track;
    track.title = read.title;
    track.artist = read.artists.join(QStringLiteral(", "));
    track.isPlaying = read.status == QLatin1String("Playing");
    track.source = source;
    const QUrl art(read.artUrl);
    const QString scheme = art.scheme().toLower();
    if (art.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        track.artworkURL = read.artUrl;
    return track;
}

Players& Players::shared() {
    if (Players* players = installedPlayers()) return *players;
    static NoPlayers none;
    return none;
}

void Players::install(Players* players) { installedPlayers() = players; }

struct Bridge::Round {
    QStringList names;
    std::vector<std::optional<MediaPlayerRead>> reads;
    int remaining = 0;
    quint64 commands = 0;
    struct Waiter {
        QPointer<QObject> context;
        bool hadContext;
        std::function<void(std::optional<Track>)> done;
    };
    std::vector<Waiter> waiting;
};

Bridge::Bridge(MediaPlayers& media) : media_(media) {
    connect(&media_, &MediaPlayers::changed, this, &Bridge::noteChange);
}

void Bridge::noteChange() {
    if (quiet_) {
        pending_ = true;
        return;
    }
    quiet_ = true;
    emit changed();
    Delays::shared().after(std::chrono::milliseconds(100), this, [this] {
        quiet_ = false;
        if (std::exchange(pending_, false)) noteChange();
    });
}

Source Bridge::sourceOf(const QString& busName) const {
    const auto it = known_.constFind(busName);
    return it != known_.cend() ? *it : Source{busName, {}, {}};
}

void Bridge::current(QObject* context, std::function<void(std::optional<Track>)> done) {
    const QStringList names = media_.running();
    if (names.isEmpty()) {
        done(std::nullopt);
        return;
    }
    if (reading_ && reading_->commands == commands_) {
        reading_->waiting.push_back({context, context != nullptr, std::move(done)});
        return;
    }
    auto round = std::make_shared<Round>();
    round->names = names;
    round->reads.resize(names.size());
    round->remaining = int(names.size());
    round->commands = commands_;
    round->waiting.push_back({context, context != nullptr, std::move(done)});
    reading_ = round;
    for (int i = 0; i < names.size(); ++i)
        media_.read(names[i], this, [this, round, i](std::optional<MediaPlayerRead> read) {
            round->reads[i] = std::move(read);
            if (--round->remaining == 0) finish(*round);
        });
}

void Bridge::finish(Round& round) {
    if (reading_.get() == &round) reading_.reset();
    std::optional<Track> chosen;
    for (int i = 0; i < round.names.size(); ++i) {
        const auto& read = round.reads[i];
        if (!read) continue;
        const Source source{round.names[i], read->identity, read->desktopEntry};
        known_.insert(source.busName, source);
        const std::optional<Track> track = trackFrom(source, *read);
        if (track && (!chosen || (track->isPlaying && !chosen->isPlaying))) chosen = track;
    }
    if (chosen) lastRead_ = chosen->source;
    for (auto& waiter : round.waiting)
        if (!waiter.hadContext || waiter.context) waiter.done(chosen);
}

std::optional<Source> Bridge::firstRunning() const {
    const QStringList names = media_.running();
    if (names.isEmpty()) return std::nullopt;
    return sourceOf(names.front());
}

std::optional<Source> Bridge::target() const {
    if (lastRead_) return lastRead_;
    return firstRunning();
}

bool Bridge::isRunning(const Source& source) const { return media_.running().contains(source.busName); }

QImage Bridge::icon(Source source) const {
    const Source known = source.desktopEntry.isEmpty() ? sourceOf(source.busName) : source;
    return known.desktopEntry.isEmpty() ? QImage() : media_.icon(known.desktopEntry);
}

void Bridge::command(int which) {
    const std::optional<Source> to = target();
    if (!to) return;
    ++commands_;
    media_.send(to->busName, MediaCommand(which), this, [this] { noteChange(); });
}

void Bridge::playPause() { command(int(MediaCommand::playPause)); }
void Bridge::nextTrack() { command(int(MediaCommand::next)); }
void Bridge::previousTrack() { command(int(MediaCommand::previous)); }

void Bridge::shuffling(QObject* context, std::function<void(bool)> done) {
    const std::optional<Source> to = target();
    if (!to) {
        done(false);
        return;
    }
    media_.shuffle(to->busName, context, [done = std::move(done)](std::optional<bool> on) { done(on.value_or(false)); });
}

void Bridge::setShuffle(bool on) {
    const std::optional<Source> to = target();
    if (!to) return;
    ++commands_;
    media_.setShuffle(to->busName, on, this, [this] { noteChange(); });
}

void Bridge::playlists(QObject* context, std::function<void(QStringList)> done) {
    const std::optional<Source> to = target();
    if (!to || !isRunning(*to)) {
        done({});
        return;
    }
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    media_.playlists(to->busName, this,
                     [this, player = to->busName, guard, hadContext, done = std::move(done)](
                         std::vector<MediaPlaylist> lists) {
                         playlistsPlayer_ = player;
                         lastPlaylists_.clear();
                         QStringList names;
                         for (const MediaPlaylist& list : lists) {
                             if (list.name.isEmpty()) continue;
                             lastPlaylists_.emplace_back(list.name, list.path);
                             names << list.name;
                         }
                         if (!hadContext || guard) done(names);
                     });
}

void Bridge::play(const QString& playlist) {
    for (const auto& [name, path] : lastPlaylists_) {
        if (name != playlist) continue;
        ++commands_;
        media_.activatePlaylist(playlistsPlayer_, path, this, [this] { noteChange(); });
        return;
    }
}

void Bridge::artwork(QObject* context, std::function<void(std::optional<QByteArray>)> done) {
    const std::optional<Source> to = target();
    if (!to) {
        done(std::nullopt);
        return;
    }
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    // Asked afresh: the address belongs to whatever the player plays now.
    media_.read(to->busName, this,
                [this, guard, hadContext, done = std::move(done)](std::optional<MediaPlayerRead> read) mutable {
                    if (hadContext && !guard) return;
                    if (!read || !QUrl(read->artUrl).isLocalFile()) {
                        done(std::nullopt);
                        return;
                    }
                    media_.artworkFile(read->artUrl, guard.data(),
                                       [done = std::move(done)](std::optional<QByteArray> bytes) {
                                           if (bytes && bytes->isEmpty()) bytes.reset();
                                           done(std::move(bytes));
                                       });
                });
}

}  // namespace pelmar::NowPlaying
