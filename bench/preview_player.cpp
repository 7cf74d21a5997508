// The editor's player over a 60 s 1080p30 H.264 recording with sound (key
// frames every 2 s), default backdrop and a wandering pointer, with a
// private PulseAudio server and an X server of its own (so its share can be
// read), all on two cores (0 and 1) while a loop spins on every other core:
// - the video editor playing the take's first 20 s, next to ffplay showing
//   the same 20 s at the size of the editor's picture, taking turns, median
//   of five each (bench_preview_player ROUNDS for another count): processor
//   seconds per second of playing, the player's own and with the X server's
//   share; the editor's pictures shown and painted a second;
// - playing it whole in a 1920 x 1080 window: pictures presented a second
//   and the share dropped after the first second, next to ffplay's own drop
//   count (fd=) for the same file and window size; peak resident size and
//   processor seconds per second of each player's process;
// - 20 exact and 20 coarse seeks to a shown picture, p95, next to
//   "ffmpeg -ss T -i screen.mov -frames:v 1 -f null -" (with -noaccurate_seek
//   for the coarse ones);
// - a padding change to the rebuilt picture on screen (after the 0.15 s
//   pause the editor waits for), next to one exact ffmpeg frame.
// Goals: in the editor at most 1.0x ffplay's processor time; the take's 30
// pictures a second, each painted once, and under 1 % dropped; peak size at
// most ffplay's; seek p95 at most half the command's; the rebuild at most
// one exact frame of the command.
//
//   bench_preview_player [ROUNDS]     (ffplay uses SDL's software renderer:
//                                      llvmpipe's GL would take more cores)

#include "BenchSupport.h"
#include "CpuTime.h"
#include "../tests/render/DesktopPage.h"
#include "recording-model/core/RecordingStore.h"
#include "render/core/CoreImageVideoRenderer.h"
#include "video-editor/PlayerSurfaceView.h"
#include "video-editor/VideoEditorController.h"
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
constexpr double kEditorSeconds = 20;  // played in the editor per round
const std::vector<int> kCores{0, 1};
// How often a wait asks while a player plays: seldom, its cost is counted as the player's.
constexpr int kPlayingPollMs = 50;
// The environment variable that hands the X server's process to the players.
constexpr const char* kXServerPid = "PELMAR_BENCH_XSERVER_PID";

double elapsedMs(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Runs the event loop until `done`, asking every `pollMs`. The loop sleeps
// in between: a loop spinning on processEvents() would be charged to the
// player it measures and take a core from its threads.
bool waitFor(const std::function<bool()>& done, int timeoutMs, int pollMs = 1) {
    return bench::waitFor(done, timeoutMs / 1000.0, pollMs);
}

// Processor seconds of the X server so far; 0 when it is not ours to read.
double xServerCpu() {
    const qint64 pid = qEnvironmentVariable(kXServerPid).toLongLong();
    return pid > 0 ? cputime::ofProcess(pid) : 0;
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

// Counts a widget's paint events.
struct PaintCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
    std::int64_t paints = 0;
};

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
    const double cpu0 = cputime::ofSelf();
    player.play();
    if (!waitFor([&] { return ended; }, int(kSeconds * 3000), kPlayingPollMs)) return 1;
    const double seconds = clock.elapsed() / 1000.0;
    const std::int64_t presented = player.presentedFrames() - presentedAtOne;
    const std::int64_t dropped = player.droppedFrames() - droppedAtOne;
    std::printf("played %.2f s presented %lld dropped %lld sound %d cpu %.3f\n", seconds - 1, (long long)presented,
                (long long)dropped, player.playsSound() ? 1 : 0, (cputime::ofSelf() - cpu0) / seconds);
    return 0;
}

// The child: opens the package in the video editor, plays its first
// `seconds` and prints the processor time that took, its own and the X
// server's, and what it showed and painted.
int playInEditor(const fs::path& package, double seconds) {
    const auto session = RecordingSession::load(package);
    if (!session) return 1;
    VideoEditorController* editor =
        VideoEditorController::open(*session, EditorRenderer::wrap(std::make_unique<CoreImageVideoRenderer>()));
    VideoEditorModel& model = editor->model();
    if (!waitFor([&] { return model.previewState() == PreviewState::ready() &&
                              !model.playback().activePlayer()->frame().isNull(); },
                 120000))
        return 1;
    bench::runFor(1);  // the window settles, the waveform and zooms fill in
    PaintCounter painted;
    editor->surfaceView()->installEventFilter(&painted);
    auto* player = dynamic_cast<MediaPlayer*>(model.playback().activePlayer());
    const std::int64_t shown0 = player ? player->presentedFrames() : 0, dropped0 = player ? player->droppedFrames() : 0;
    const double cpu0 = cputime::ofSelf(), x0 = xServerCpu();
    QElapsedTimer clock;
    clock.start();
    model.togglePlay();
    waitFor([&] { return !model.isPlaying() || clock.elapsed() >= seconds * 1000; }, int(seconds * 3000),
            kPlayingPollMs);
    const double played = clock.elapsed() / 1000.0;
    const double cpu = cputime::ofSelf() - cpu0, x = xServerCpu() - x0;
    if (model.isPlaying()) model.togglePlay();
    const QSize size = editor->surfaceView()->size() * editor->surfaceView()->devicePixelRatioF();
    player = dynamic_cast<MediaPlayer*>(model.playback().activePlayer());
    std::printf("played %.3f cpu %.3f x %.3f shown %lld dropped %lld painted %lld size %dx%d\n", played, cpu, x,
                (long long)(player ? player->presentedFrames() - shown0 : -1),
                (long long)(player ? player->droppedFrames() - dropped0 : -1), (long long)painted.paints, size.width(),
                size.height());
    std::fflush(stdout);
    editor->model().teardown();
    return 0;
}

// A program's output and its peak resident size in kB, through /usr/bin/time.
struct Measured {
    QString out;
    QString err;
    long peakKb = -1;
    double cpu = -1;  // user and system seconds
    double wall = -1;
};

Measured measured(const QString& program, const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SDL_RENDER_DRIVER"), QStringLiteral("software"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("/usr/bin/time"), QStringList{"-f", "peak %M cpu %U %S wall %e"} +
                                                       QStringList{program} + args);
    Measured result;
    if (!process.waitForFinished(int(kSeconds * 4000))) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    const auto line = QRegularExpression(QStringLiteral("peak (\\d+) cpu ([\\d.]+) ([\\d.]+) wall ([\\d.]+)")).match(result.err);
    if (line.hasMatch()) {
        result.peakKb = line.captured(1).toLong();
        result.cpu = line.captured(2).toDouble() + line.captured(3).toDouble();
        result.wall = line.captured(4).toDouble();
    }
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

// One round of the editor against ffplay: processor seconds per second of
// playing, the player's own and with the X server's.
struct EditorRound {
    double ours = 0, oursWithX = 0, ffplay = 0, ffplayWithX = 0;
    double shownPerSecond = 0, paintedPerSecond = 0, droppedShare = 0;
    QSize size;
};

std::optional<EditorRound> editorRound(const fs::path& package, const QString& screen, qint64 xserver,
                                       bool ffplayFirst) {
    EditorRound round;
    const auto ours = [&] {
        const Measured run = measured(QCoreApplication::applicationFilePath(),
                                      {"--play-editor", QString::fromStdString(package.string()),
                                       QString::number(kEditorSeconds)});
        const auto line = QRegularExpression(QStringLiteral("played ([\\d.]+) cpu ([\\d.]+) x ([\\d.]+) shown (\\d+) "
                                                            "dropped (\\d+) painted (\\d+) size (\\d+)x(\\d+)"))
                              .match(run.out);
        if (!line.hasMatch()) {
            std::printf("the editor failed: %s %s\n", qPrintable(run.out), qPrintable(run.err));
            return false;
        }
        const double played = line.captured(1).toDouble();
        round.ours = line.captured(2).toDouble() / played;
        round.oursWithX = (line.captured(2).toDouble() + line.captured(3).toDouble()) / played;
        const double shown = line.captured(4).toDouble(), dropped = line.captured(5).toDouble();
        round.shownPerSecond = shown / played;
        round.droppedShare = dropped / std::max(1.0, shown + dropped);
        round.paintedPerSecond = line.captured(6).toDouble() / played;
        round.size = QSize(line.captured(7).toInt(), line.captured(8).toInt());
        return true;
    };
    const auto theirs = [&] {
        if (round.size.isEmpty()) round.size = QSize(1040, 616);  // the first round measures ours first
        const double x0 = xserver > 0 ? cputime::ofProcess(xserver) : 0;
        const Measured run = measured("ffplay", {"-autoexit", "-t", QString::number(kEditorSeconds), "-x",
                                                 QString::number(round.size.width()), "-y",
                                                 QString::number(round.size.height()), "-left", "0", "-top", "0",
                                                 "-loglevel", "error", screen});
        if (run.cpu < 0 || run.wall <= 0) {
            std::printf("ffplay failed: %s\n", qPrintable(run.err));
            return false;
        }
        const double x = xserver > 0 ? cputime::ofProcess(xserver) - x0 : 0;
        round.ffplay = run.cpu / run.wall;
        round.ffplayWithX = (run.cpu + x) / run.wall;
        return true;
    };
    if (ffplayFirst ? !(theirs() && ours()) : !(ours() && theirs())) return std::nullopt;
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    Modules::addFolder(fs::canonical("/proc/self/exe").parent_path().parent_path());
    if (argc == 3 && std::string(argv[1]) == "--play") {
        QApplication app(argc, argv);
        return play(argv[2]);
    }
    if (argc == 4 && std::string(argv[1]) == "--play-editor") {
        QApplication app(argc, argv);
        return playInEditor(argv[2], std::atof(argv[3]));
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Everything on two cores, the X server and the sound server too, the
    // other cores busy: a two-core machine doing other work.
    if (!bench::pinToFirstCores(int(kCores.size()))) std::printf("warning: could not pin to two cores\n");
    bench::OwnXServer xserver(kCores);
    if (!xserver.ready()) {
        std::printf("bench_preview_player: Xvfb did not start\n");
        return 1;
    }
    qputenv(kXServerPid, QByteArray::number(xserver.pid()));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    bench::useHome(dir.path() + "/home");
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

    const bench::BusyCores busy(bench::otherCores(kCores));
    std::printf("cores 0 and 1 (the players, the X server, the sound server); a loop spins on each of the other %zu; "
                "load before %.1f\n",
                busy.count(), bench::loadAverage());
    std::fflush(stdout);

    // The editor against ffplay at the size of its picture, taking turns.
    std::vector<double> ours, oursX, theirs, theirsX, shown, painted, droppedShares;
    QSize size;
    for (int i = 0; i < rounds; ++i) {
        const auto round = editorRound(package, screen, xserver.pid(), i % 2 == 1);
        if (!round) return 1;
        ours.push_back(round->ours);
        oursX.push_back(round->oursWithX);
        theirs.push_back(round->ffplay);
        theirsX.push_back(round->ffplayWithX);
        shown.push_back(round->shownPerSecond);
        painted.push_back(round->paintedPerSecond);
        droppedShares.push_back(round->droppedShare);
        size = round->size;
        std::printf("  round %d: editor %.3f CPU-s/s (%.3f with X), ffplay %.3f (%.3f with X); %.1f pictures shown, "
                    "%.1f painted a second\n",
                    i + 1, round->ours, round->oursWithX, round->ffplay, round->ffplayWithX, round->shownPerSecond,
                    round->paintedPerSecond);
        std::fflush(stdout);
    }
    const auto med = [](const std::vector<double>& v) { return bench::median(v); };
    std::printf("playing %.0f s in the video editor, picture %dx%d, median of %d, taking turns:\n", kEditorSeconds,
                size.width(), size.height(), rounds);
    std::printf("  processor time  editor %.3f CPU-s/s  ffplay %.3f  ratio %.2f (goal at most 1.0)\n", med(ours),
                med(theirs), med(ours) / med(theirs));
    std::printf("  with the X server  editor %.3f  ffplay %.3f  ratio %.2f\n", med(oursX), med(theirsX),
                med(oursX) / med(theirsX));
    std::printf("  pictures shown %.1f a second, painted %.1f (goal: the take's 30, once each), %.2f %% dropped\n",
                med(shown), med(painted), 100 * med(droppedShares));

    // Playing, each player in a process of its own.
    const Measured whole =
        measured(QCoreApplication::applicationFilePath(), {"--play", QString::fromStdString(package.string())});
    const auto line =
        QRegularExpression(QStringLiteral("played ([\\d.]+) s presented (\\d+) dropped (\\d+) sound (\\d) cpu ([\\d.]+)"))
            .match(whole.out);
    if (!line.hasMatch()) {
        std::printf("our player failed: %s %s\n", qPrintable(whole.out), qPrintable(whole.err));
        return 1;
    }
    const double played = line.captured(1).toDouble();
    const double presented = line.captured(2).toDouble(), dropped = line.captured(3).toDouble();
    const Measured ffplay = measured("ffplay", {"-autoexit", "-x", "1920", "-y", "1080", "-left", "0", "-top", "0",
                                               "-stats", "-loglevel", "info", screen});
    long ffplayDrops = -1;
    auto drops = QRegularExpression(QStringLiteral("fd=\\s*(\\d+)")).globalMatch(ffplay.err);
    while (drops.hasNext()) ffplayDrops = drops.next().captured(1).toLong();
    std::printf("playing in 1920x1080 (after the first second, %.1f s): ours %.1f pictures/s presented (goal: the "
                "take's 30), %.2f %% dropped (goal < 1), sound %s, %.3f CPU-s/s; ffplay dropped %ld (fd=) of its "
                "30 fps, %.3f CPU-s/s\n",
                played, presented / played, 100 * dropped / std::max(1.0, presented + dropped),
                line.captured(4) == "1" ? "on" : "off", line.captured(5).toDouble(), ffplayDrops,
                ffplay.wall > 0 ? ffplay.cpu / ffplay.wall : -1.0);
    std::printf("peak resident size: ours %.1f MB, ffplay %.1f MB, ratio %.2f (goal at most 1.0)\n",
                whole.peakKb / 1024.0, ffplay.peakKb / 1024.0, double(whole.peakKb) / double(ffplay.peakKb));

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
