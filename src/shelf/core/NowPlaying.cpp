/*
 * Holds the one installed Players pointer that shared() reads on every call, with a NoPlayers
 * standing in while it is null.
 */
#include "shelf/core/NowPlaying.h"

namespace pelmar::NowPlaying {

namespace {

// Returns a reference to the pointer, so install can assign through it.
Players*& installedPlayers() {
    static Players* players = nullptr;
    return players;
}

}  // namespace

QString name(Source source) {
    return source == Source::spotify ? QStringLiteral("Spotify") : QStringLiteral("Music");
}

Players& Players::shared() {
    if (Players* players = installedPlayers()) return *players;
    static NoPlayers none;
    return none;
}

void Players::install(Players* players) { installedPlayers() = players; }

}  // namespace pelmar::NowPlaying
