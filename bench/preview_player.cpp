// The editor's player over a 60 s 1080p30 H.264 recording with sound (key
// frames every 2 s), default backdrop and a wandering pointer, on two cores
// (0 and 1), with a private PulseAudio server for both players:
// - playing it whole in a 1920 x 1080 window: frames presented a second (the
//   1/60 s grid) and the share dropped after the first second, next to
//   ffplay's own drop count (fd=) for the same file and window size; peak
//   resident size of each player's process;
// - 20 exact and 20 coarse seeks to a shown picture, p95, next to
//   "ffmpeg -ss T -i screen.mov -frames:v 1 -f null -" (with -noaccurate_seek
//   for the coarse ones);
// - a padding change to the rebuilt picture on screen (after the 0.15 s
//   pause the editor waits for), next to one exact ffmpeg frame.
// Goals: at least 59 frames a second and under 1 % dropped; peak size at most
// ffplay's; seek p95 at most half the command's; the rebuild at most one
// exact frame of the command.
//
//   bench_preview_player            (needs an X display: scripts/bench starts one)

#include "BenchSupport.h"
#include "../tests/render/DesktopPage.h"
#include "recording-model/core/RecordingStore.h"
#include "render/core/CoreImageVideoRenderer.h"
#include "video-editor/PlayerSurfaceView.h"
#include "video-editor/core/EditorRenderer.h"
#include "video-editor/core/MediaPlayer.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>
#include <csignal>
#include <random>
#include <sys/prctl.h>

using namespace pelmar;

namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 60;

double elapsedMs(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::shared_ptr<PlayerItem> previewItem(const fs::path& package) {
    const auto loaded = RecordingSession::load(package);
    if (!loaded) return nullptr;
    CoreImageVideoRenderer renderer;
    auto future = renderer.playerItem(loaded->loadProject(), *loaded);
    waitFor([&] { return future.isFinished(); }, 120000);
    const auto result = future.result();
    if (!result) {
        std::printf("preview item failed: %s\n", qPrintable(result.error().description()));
        return nullptr;
    }
    return *result;
}

bool seekAndWait(MediaPlayer& player, double t, double tolerance) {
    std::optional<bool> finished;
    player.seek(t, tolerance, tolerance, [&](bool done) { finished = done; });
    return waitFor([&] { return finished.has_value(); }, 60000) && *finished;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

// The child: plays the package in a 1920 x 1080 window and prints what it presented.
int play(const fs::path& package) {
    const auto item = previewItem(package);
    if (!item) return 1;
    MediaPlayer player;
    PlayerSurface surface;
    surface.setPlayer(&player);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bench player"));
    auto* view = new PlayerSurfaceView(&surface, &window);
    window.resize(1920, 1080);
    view->resize(1920, 1080);
    window.show();
    player.setPreferredHeight(1080);
    player.replaceCurrentItem(item);
    if (!seekAndWait(player, 0, 0)) return 1;
    bool ended = false;
    QObject::connect(&player, &Player::reachedEnd, [&] { ended = true; });
    std::int64_t presentedAtOne = 0, droppedAtOne = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(1000, [&] {
        presentedAtOne = player.presentedFrames();
        droppedAtOne = player.droppedFrames();
    });
    player.play();
    if (!waitFor([&] { return ended; }, int(kSeconds * 3000))) return 1;
    const double seconds = clock.elapsed() / 1000.0;
    const std::int64_t presented = player.presentedFrames() - presentedAtOne;
    const std::int64_t dropped = player.droppedFrames() - droppedAtOne;
    std::printf("played %.2f s presented %lld dropped %lld sound %d\n", seconds - 1, (long long)presented,
                (long long)dropped, player.playsSound() ? 1 : 0);
    return 0;
}

// A program's output and its peak resident size in kB, through /usr/bin/time.
struct Measured {
    QString out;
    QString err;
    long peakKb = -1;
};

Measured measured(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/time"), QStringList{"-f", "peak %M"} + QStringList{program} + args);
    Measured result;
    if (!process.waitForFinished(int(kSeconds * 4000))) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    const auto peak = QRegularExpression(QStringLiteral("peak (\\d+)")).match(result.err);
    if (peak.hasMatch()) result.peakKb = peak.captured(1).toLong();
    return result;
}

// A PulseAudio server with a null output, on a socket of its own, for both players.
struct SoundServer {
    explicit SoundServer(const QString& folder) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", folder);
        env.insert("PULSE_RUNTIME_PATH", folder + "/run");
        env.insert("PULSE_STATE_PATH", folder + "/state");
        process.setProcessEnvironment(env);
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        address = "unix:" + folder + "/socket";
        process.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "--disable-shm=yes", "-L", "module-null-sink sink_name=bench rate=48000", "-L",
                                     "module-native-protocol-unix socket=" + folder + "/socket auth-anonymous=1"});
        ready = process.waitForStarted(10000) &&
                waitFor([&] { return QProcess::execute("pactl", {"--server=" + address, "info"}) == 0; }, 10000);
    }
    ~SoundServer() {
        process.kill();
        process.waitForFinished();
    }
    QProcess process;
    QString address;
    bool ready = false;
};

}  // namespace

int main(int argc, char** argv) {
    Modules::addFolder(fs::canonical("/proc/self/exe").parent_path().parent_path());
    if (argc == 3 && std::string(argv[1]) == "--play") {
        QApplication app(argc, argv);
        return play(argv[2]);
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("bench_preview_player needs an X display\n");
        return 1;
    }
    QApplication app(argc, argv);
    if (!bench::pinToFirstCores(2)) std::printf("warning: could not pin to two cores\n");
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const fs::path package = bench::emptyPackage(dir);
    const QString screen = QString::fromStdString((package / "screen.mov").string());
    SoundServer sound(dir.path() + "/sound");
    if (sound.ready)
        qputenv("PULSE_SERVER", sound.address.toUtf8());
    else
        std::printf("warning: no private sound server; both players run without sound\n");

    std::printf("making a 60 s 1080p30 recording with sound with the ffmpeg command...\n");
    std::fflush(stdout);
    if (bench::ffmpegSeconds({"-filter_complex", test::desktopPage({1920, 1080}, kSeconds), "-f", "lavfi", "-i",
                              QStringLiteral("sine=frequency=440:sample_rate=48000:d=%1").arg(kSeconds), "-map",
                              "[v]", "-map", "0:a", "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt",
                              "yuv420p", "-c:a", "aac", "-ac", "2", screen}) < 0)
        return 1;
    RecordingSession take = bench::wanderingPointerTake(kSeconds);
    take.folderName = QStringLiteral("Take");
    if (!RecordingStore::write(take, package / "session.json") ||
        !RecordingStore::write(EditorProject{}, package / "project.json"))
        return 1;

    // Playing, each player in a process of its own.
    const Measured ours =
        measured(QCoreApplication::applicationFilePath(), {"--play", QString::fromStdString(package.string())});
    const auto line = QRegularExpression(QStringLiteral("played ([\\d.]+) s presented (\\d+) dropped (\\d+) sound (\\d)"))
                          .match(ours.out);
    if (!line.hasMatch()) {
        std::printf("our player failed: %s %s\n", qPrintable(ours.out), qPrintable(ours.err));
        return 1;
    }
    const double played = line.captured(1).toDouble();
    const double presented = line.captured(2).toDouble(), dropped = line.captured(3).toDouble();
    const Measured ffplay = measured("ffplay", {"-autoexit", "-x", "1920", "-y", "1080", "-left", "0", "-top", "0",
                                               "-stats", "-loglevel", "info", screen});
    long ffplayDrops = -1;
    auto drops = QRegularExpression(QStringLiteral("fd=\\s*(\\d+)")).globalMatch(ffplay.err);
    while (drops.hasNext()) ffplayDrops = drops.next().captured(1).toLong();
    std::printf("playing in 1920x1080 (after the first second, %.1f s): ours %.1f frames/s presented (goal >= 59), "
                "%.2f %% dropped (goal < 1), sound %s; ffplay dropped %ld (fd=) of its 30 fps\n",
                played, presented / played, 100 * dropped / std::max(1.0, presented + dropped),
                line.captured(4) == "1" ? "on" : "off", ffplayDrops);
    std::printf("peak resident size: ours %.1f MB, ffplay %.1f MB, ratio %.2f (goal at most 1.0)\n",
                ours.peakKb / 1024.0, ffplay.peakKb / 1024.0, double(ours.peakKb) / double(ffplay.peakKb));

    // Seeks to a shown picture.
    const auto item = previewItem(package);
    if (!item) return 1;
    MediaPlayer player;
    player.setPreferredHeight(1080);
    player.replaceCurrentItem(item);
    if (!seekAndWait(player, 0, 0)) return 1;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> when(1, kSeconds - 1);
    for (const bool exact : {true, false}) {
        std::vector<double> mine, command;
        for (int i = 0; i < 20; ++i) {
            const double t = std::round(when(random) * 600) / 600;
            QElapsedTimer timer;
            timer.start();
            if (!seekAndWait(player, t, exact ? 0 : 0.25)) return 1;
            mine.push_back(elapsedMs(timer));
            QStringList args{"-ss", QString::number(t, 'f', 4), "-i", screen, "-frames:v", "1", "-f", "null", "-"};
            if (!exact) args.prepend("-noaccurate_seek");
            const double cli = bench::ffmpegSeconds(args);
            if (cli < 0) return 1;
            command.push_back(cli * 1000);
        }
        std::printf("%s seek to a shown picture, 20 times: ours p50 %.1f ms p95 %.1f ms; ffmpeg%s p50 %.1f ms "
                    "p95 %.1f ms; p95 ratio %.2f (goal at most 0.5)\n",
                    exact ? "exact" : "coarse", percentile(mine, 0.5), percentile(mine, 0.95),
                    exact ? "" : " -noaccurate_seek", percentile(command, 0.5), percentile(command, 0.95),
                    percentile(mine, 0.95) / percentile(command, 0.95));
    }

    // A padding change to the rebuilt picture.
    const auto session = RecordingSession::load(package);
    if (!session) return 1;
    ManualTimers timers;
    VideoEditorModel model(*session, EditorRenderer::wrap(std::make_unique<CoreImageVideoRenderer>()),
                           {timers.factory(), {}});
    if (!waitFor([&] { return model.previewState() == PreviewState::ready(); }, 120000)) return 1;
    model.seek(30);
    waitFor([] { return false; }, 2000);  // the coarse seek and its exact follow-up settle
    std::vector<double> rebuilds, frames;
    for (int i = 0; i < 5; ++i) {
        model.edit(QStringLiteral("padding"), [i](EditorProject& p) { p.background.padding = 0.02 + 0.03 * i; });
        const Player* shown = model.playback().activePlayer();
        QElapsedTimer timer;
        timer.start();
        timers.advance(std::chrono::milliseconds(150));
        // The new item is in the other player, shown once it swapped in.
        if (!waitFor([&] { return model.playback().activePlayer() != shown; }, 60000)) return 1;
        rebuilds.push_back(elapsedMs(timer));
        const double cli =
            bench::ffmpegSeconds({"-ss", "30", "-i", screen, "-frames:v", "1", "-f", "null", "-"});
        if (cli < 0) return 1;
        frames.push_back(cli * 1000);
    }
    std::printf("padding change to the rebuilt picture (after the 0.15 s pause): median %.1f ms; one exact ffmpeg "
                "frame at 30 s: median %.1f ms; ratio %.2f (goal at most 1.0)\n",
                bench::median(rebuilds), bench::median(frames), bench::median(rebuilds) / bench::median(frames));
    model.teardown();
    return 0;
}
