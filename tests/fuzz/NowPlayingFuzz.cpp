// A media player's bus answer as the now-playing reader takes it: any
// "Metadata" value, whatever its types, gives the title, artists and artwork
// address it names and nothing else; the track shown is none while stopped or
// untitled, and otherwise the player's own words; artwork comes only from an
// http or https address; and of several players the first playing one is
// shown, else the first.
#include "FuzzHarness.h"

#include "platform/MprisPlayers.h"
#include "platform/core/MediaPlayers.h"
#include "shelf/core/NowPlaying.h"

#include <QDBusVariant>
#include <QUrl>
#include <bit>

namespace {

using pelmar::fuzz::Bytes;
using pelmar::fuzz::expect;

// One byte modulo 48 sets the length, so at most 47 bytes are asked for: a byte of 50 asks for 2.
QString text(Bytes& in) {
    const std::string_view bytes = in.takeText(in.take(1) % 48);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// A value as a player may send it on the bus, nested a few levels at most.
QVariant value(Bytes& in, int depth = 0) {
    // One byte picks the type, and the remainder 10 falls to the default, a 64-bit unsigned
    // number.
    switch (in.take(1) % 11) {
    case 0: return text(in);
    case 1: {
        QStringList list;
        for (std::uint32_t n = in.take(1) % 4; n > 0; --n) list << text(in);
        return list;
    }
    case 2: {
        const std::string_view bytes = in.takeText(in.take(1) % 48);
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    }
    // The cast to a signed 32-bit number comes before the widening, so negative values occur too:
    // 0xFFFFFFFF gives -1.
    case 3: return qlonglong(std::int32_t(in.take(4)));
    // Taking the bits as a float also reaches infinities and values that are not a number.
    case 4: return double(std::bit_cast<float>(in.take(4)));
    case 5: return bool(in.take(1) & 1);
    case 6: {
        QVariantList list;
        // At depth 3 a list or map stays empty and a nested variant turns invalid, which is what
        // ends the recursion.
        if (depth < 3)
            for (std::uint32_t n = in.take(1) % 4; n > 0; --n) list << value(in, depth + 1);
        return list;
    }
    case 7: {
        QVariantMap map;
        if (depth < 3)
            for (std::uint32_t n = in.take(1) % 4; n > 0; --n) map.insert(text(in), value(in, depth + 1));
        return map;
    }
    case 8: return depth < 3 ? QVariant::fromValue(QDBusVariant(value(in, depth + 1))) : QVariant();
    case 9: return QVariant();
    default: return quint64(in.take(4)) << 32 | in.take(4);
    }
}

// Six of the eight remainders give a known key and two give free text, so the keys the reader
// looks for come up often while unknown ones still occur.
QString key(Bytes& in) {
    static const char* const known[] = {"xesam:title", "xesam:artist", "mpris:artUrl", "xesam:album", "mpris:trackid",
                                        "mpris:length"};
    const std::uint32_t which = in.take(1) % 8;
    return which < std::size(known) ? QString::fromLatin1(known[which]) : text(in);
}

QVariant metadata(Bytes& in) {
    // One time in eight the answer may be any value at all, not necessarily a map, as a
    // misbehaving player could send.
    if (in.take(1) % 8 == 0) return value(in);
    QVariantMap map;
    // A key drawn twice replaces the earlier entry, so the map can hold fewer entries than were
    // drawn.
    for (std::uint32_t n = in.take(1) % 6; n > 0; --n) map.insert(key(in), value(in));
    return map;
}

QString status(Bytes& in) {
    switch (in.take(1) % 4) {
    case 0: return QStringLiteral("Playing");
    case 1: return QStringLiteral("Paused");
    case 2: return QStringLiteral("Stopped");
    default: return text(in);
    }
}

// What a player says, and the properties of how it is read and shown.
pelmar::MediaPlayerRead readPlayer(Bytes& in, const pelmar::NowPlaying::Source& source) {
    // The same source and read serve both stages: takeMetadata fills the read from the bus value,
    // then trackFrom turns it into what is shown. The caller gets the read back to work out the
    // expected answer.
    pelmar::MediaPlayerRead read;
    read.identity = source.identity;
    read.desktopEntry = source.desktopEntry;
    read.status = status(in);
    const QVariant given = metadata(in);
    pelmar::MprisPlayers::takeMetadata(read, given);

    // Only a plain map has an exact expectation. Other values still go through takeMetadata above,
    // but what it makes of them is not pinned down here.
    if (given.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = given.toMap();
        const QVariant title = map.value(QStringLiteral("xesam:title"));
        // The stored type is tested first because toString would also convert numbers and the
        // like, and the check would then demand a conversion nobody promised. A title of another
        // type is left open, while a missing one has to come out empty.
        if (title.typeId() == QMetaType::QString)
            expect(read.title == title.toString(), "the title is the player's", read.title.toStdString());
        if (!map.contains(QStringLiteral("xesam:title"))) expect(read.title.isEmpty(), "no title is an empty title");
        const QVariant artists = map.value(QStringLiteral("xesam:artist"));
        if (artists.typeId() == QMetaType::QStringList)
            expect(read.artists == artists.toStringList(), "the artists are the player's");
        if (artists.typeId() == QMetaType::QString)
            expect(read.artists == QStringList{artists.toString()}, "a lone artist is one artist");
        if (!map.contains(QStringLiteral("xesam:artist"))) expect(read.artists.isEmpty(), "no artist is no artists");
        const QVariant art = map.value(QStringLiteral("mpris:artUrl"));
        if (art.typeId() == QMetaType::QString)
            expect(read.artUrl == art.toString(), "the artwork address is the player's");
    }

    const std::optional<pelmar::NowPlaying::Track> track = pelmar::NowPlaying::trackFrom(source, read);
    // A status that is none of the three known words still shows the track, but as not playing.
    const bool shown = read.status != QLatin1String("Stopped") && !read.title.isEmpty();
    expect(track.has_value() == shown, "a track shows unless stopped or untitled", read.status.toStdString());
    if (track) {
        expect(track->title == read.title, "the title shown is the player's");
        expect(track->artist == read.artists.join(QStringLiteral(", ")), "the artists shown are the player's");
        expect(track->isPlaying == (read.status == QLatin1String("Playing")), "playing is the player's status");
        expect(track->source == source, "the track names its player");
        // A missing artwork address is accepted even when the player named one; only an address
        // that is kept has to be http or https and unchanged.
        if (track->artworkURL) {
            const QUrl url(*track->artworkURL);
            const QString scheme = url.scheme().toLower();
            expect(url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")),
                   "artwork is fetched only from an http or https address", track->artworkURL->toStdString());
            expect(*track->artworkURL == read.artUrl, "the artwork address is the player's");
        }
    }
    // The harness puts the prefix before each bus name, so here the exemption that matters is the
    // last one: an empty suffix leaves the bare prefix, with nothing to make a name from.
    expect(!pelmar::NowPlaying::name(source).isEmpty() || (source.identity.isEmpty() && source.busName.isEmpty()) ||
               source.busName == QLatin1String("org.mpris.MediaPlayer2."),
           "a player has a name");
    return read;
}

}  // namespace

PELMAR_FUZZ_HARNESS(now_playing) {
    using namespace pelmar;
    Bytes in(bytes);
    // Up to three players, each with its bus name, identity and answer.
    FakeMediaPlayers media;
    std::vector<std::pair<QString, std::optional<NowPlaying::Track>>> expected;
    for (std::uint32_t n = in.take(1) % 3 + 1; n > 0; --n) {
        // Braced initializers are evaluated left to right, so the bytes are read as bus name,
        // identity and desktop entry, in that order.
        const NowPlaying::Source source{QStringLiteral("org.mpris.MediaPlayer2.") + text(in), text(in), text(in)};
        // One time in five the player does not answer, and it must then count as having no track.
        const bool answers = in.take(1) % 5 != 0;
        const MediaPlayerRead read = readPlayer(in, source);
        // A repeated bus name keeps the first player. The skip comes after readPlayer, so the
        // duplicate's answer is still checked and its bytes are used up.
        if (media.players.contains(source.busName)) continue;
        media.players[source.busName] = {read, std::nullopt, {}, answers};
    }
    // The expectation follows the container's order, not the order in which players were read from
    // the bytes, so this is the order that "first" refers to below.
    for (const auto& [name, player] : media.players) {
        const NowPlaying::Source source{name, player.read.identity, player.read.desktopEntry};
        expected.emplace_back(name, player.answers ? NowPlaying::trackFrom(source, player.read) : std::nullopt);
    }
    std::optional<NowPlaying::Track> want;
    // A found track gives way only when it is not playing and the new one is. Paused, playing,
    // playing therefore yields the second, and paused, paused the first.
    for (const auto& [name, track] : expected)
        if (track && (!want || (track->isPlaying && !want->isPlaying))) want = track;

    NowPlaying::Bridge bridge(media);
    int answers = 0;
    std::optional<NowPlaying::Track> shown;
    // The answer is counted as well as kept, so a callback that runs twice or not at all is
    // noticed. It fills local variables by reference and has to run before they are read, which is
    // what deliver below is for.
    bridge.current(nullptr, [&](std::optional<NowPlaying::Track> track) {
        ++answers;
        shown = std::move(track);
    });
    media.deliver();
    expect(answers == 1, "one question gets one answer");
    expect(shown == want, "the first playing track shows, else the first",
           shown ? shown->title.toStdString() : std::string("none"));
    if (want) expect(bridge.target() == want->source, "commands go to the player shown");
}
