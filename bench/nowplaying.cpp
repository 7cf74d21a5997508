// The now-playing bridge against playerctl, on a private session bus with one
// fake player (the tests' FakePlayer tool):
//   (a) what is playing: NowPlaying's `current` over MPRIS against
//       `playerctl -p NAME metadata`, 50 rounds each, medians (goal <= 0.1x);
//   (b) a title change until the bridge's next answer has it, against
//       `playerctl --follow metadata title` printing it, 20 rounds, medians
//       (goal <= 1.0x).
// usage: bench_nowplaying; PELMAR_FAKE_PLAYER overrides the tool's path.
#include "BenchSupport.h"
#include "platform/MprisPlayers.h"
#include "shelf/core/NowPlaying.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>

namespace {

using namespace pelmar;
using namespace pelmar::bench;

template <class F>
bool spinUntil(F&& done, int timeoutMs = 10'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// A line of `process`'s output that equals `line`, read as it comes.
bool printed(QProcess& process, QByteArray& buffer, const QByteArray& line) {
    buffer += process.readAllStandardOutput();
    return buffer.split('\n').contains(line);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString tool = qEnvironmentVariableIsSet("PELMAR_FAKE_PLAYER")
                             ? qEnvironmentVariable("PELMAR_FAKE_PLAYER")
                             : QCoreApplication::applicationDirPath() + "/fake_player";
    const QString playerctl = QStandardPaths::findExecutable("playerctl");
    if (playerctl.isEmpty()) {
        std::fprintf(stderr, "bench_nowplaying: playerctl is missing (scripts/install-deps)\n");
        return 1;
    }
    // One core for everything started here (the bus, the player, playerctl),
    // so both sides meet the same machine.
    const int core = pinToOneCore();
    std::printf("pinned to core %d\n", core);
    // A private bus: nothing else on it, and nothing of the desktop's touched.
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForReadyRead(10'000)) {
        std::fprintf(stderr, "bench_nowplaying: dbus-daemon did not start\n");
        return 1;
    }
    const QByteArray address = daemon.readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QProcess player;
    player.start(tool, {"bench", "--identity", "Bench Player", "--title", "Start", "--artist", "Ann",
                        "--status", "Playing"});
    QByteArray playerOut;
    if (!spinUntil([&] { return printed(player, playerOut, "ready"); })) {
        std::fprintf(stderr, "bench_nowplaying: the fake player did not start (%s)\n", qPrintable(tool));
        return 1;
    }

    MprisPlayers media(QString::fromUtf8(address));
    NowPlaying::Bridge bridge(media);
    if (!spinUntil([&] { return !media.running().isEmpty(); })) return 1;

    // (a) What is playing.
    constexpr int kRounds = 50;
    const double ours = timed(kRounds, [&] {
        std::optional<std::optional<NowPlaying::Track>> answer;
        bridge.current(nullptr, [&](auto t) { answer = t; });
        return spinUntil([&] { return answer.has_value(); }) && *answer && (*answer)->title == "Start";
    });
    const double theirs = timed(kRounds, [&] {
        QProcess p;
        p.start(playerctl, {"-p", "bench", "metadata"});
        return p.waitForFinished(10'000) && p.exitCode() == 0 && p.readAllStandardOutput().contains("Start");
    });
    std::printf("what is playing (median of %d): bridge %.3f ms, playerctl metadata %.3f ms, ratio %.3f (goal <= 0.1)\n",
                kRounds, ours, theirs, ours / theirs);

    // (b) A title change until it is seen.
    QProcess follow;
    follow.start(playerctl, {"-p", "bench", "--follow", "metadata", "title"});
    QByteArray followOut;
    if (!spinUntil([&] { return printed(follow, followOut, "Start"); })) {
        std::fprintf(stderr, "bench_nowplaying: playerctl --follow printed nothing\n");
        return 1;
    }
    // Each side is timed when its answer reaches this process (the bridge's
    // completion, playerctl's output becoming readable), not when the loop
    // below next looks, so one side's wake-up does not stamp the other.
    QElapsedTimer clock;
    QByteArray title;
    double bridgeAt = -1, followAt = -1;
    QObject::connect(&bridge, &NowPlaying::Players::changed, [&] {
        bridge.current(nullptr, [&](auto t) {
            if (bridgeAt < 0 && t && t->title.toUtf8() == title) bridgeAt = clock.nsecsElapsed() / 1e6;
        });
    });
    QObject::connect(&follow, &QProcess::readyReadStandardOutput, [&] {
        if (followAt < 0 && !title.isEmpty() && printed(follow, followOut, title))
            followAt = clock.nsecsElapsed() / 1e6;
    });
    constexpr int kChanges = 20;
    std::vector<double> bridgeTimes, followTimes;
    for (int i = 0; i < kChanges; ++i) {
        title = "Title " + QByteArray::number(i);
        bridgeAt = followAt = -1;
        clock.start();
        player.write("title " + title + "\n");
        spinUntil([&] { return bridgeAt >= 0 && followAt >= 0; });
        if (bridgeAt < 0 || followAt < 0) {
            std::fprintf(stderr, "bench_nowplaying: change %d was not seen\n", i);
            return 1;
        }
        bridgeTimes.push_back(bridgeAt);
        followTimes.push_back(followAt);
        // Past the bridge's quiet time, so every change is announced at once.
        QElapsedTimer pause;
        pause.start();
        spinUntil([&] { return pause.elapsed() > 150; }, 1000);
    }
    const double b = median(bridgeTimes), f = median(followTimes);
    std::printf("title change seen (median of %d): bridge %.3f ms, playerctl --follow %.3f ms, ratio %.3f (goal <= 1.0)\n",
                kChanges, b, f, b / f);

    follow.kill();
    follow.waitForFinished(3000);
    player.write("quit\n");
    player.waitForFinished(3000);
    daemon.kill();
    daemon.waitForFinished(3000);
    return 0;
}
