// Screen recording against `ffmpeg -f x11grab`: a 1920 × 1080 screen at 30
// frames a second, once changing every frame (ffplay showing testsrc2 over
// the whole screen) and once still. Both sides run on the same two cores
// with the same libx264 settings; the X server and ffplay get cores of their
// own. Printed for each: CPU seconds of the recorder plus the X server,
// frames dropped, the file's size, start to first frame and stop to the
// finished file, each with the ratio ours / ffmpeg's.
// usage: bench_record_screen [seconds per run, default 60] [changing|still:
// one scene only]. Starts an X
// server of its own (Xvfb), so that its CPU time can be read.
#include "BenchSupport.h"
#include "CpuTime.h"

#include "recorder/ScreenRecorder.h"
#include "recorder/core/TrackSettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace pelmar;
using bench::waitFor;

constexpr int kRate = 30;
// The recorder's own x264 choices (recordmedia's VideoTrack), for ffmpeg too.
const char* const kX264Params = "rc-lookahead=0:sync-lookahead=0:sliced-threads=1:mbtree=0:force-cfr=1";

struct Result {
    double cpu = 0;        // seconds: the recorder (or ffmpeg) plus the X server
    double xserver = 0;    // seconds of that in the X server
    double dropped = 0;    // fraction of the frames due
    double megabytes = 0;  // the file
    double startMs = 0;    // start to the first frame
    double stopMs = 0;     // stop to the finished file
    int pictures = 0;      // in the file
};

double processCpu(qint64 pid) { return cputime::ofProcess(pid); }
double selfCpu() { return cputime::ofSelf(); }

bool pin(const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

QString taskset(const std::vector<int>& cores) {
    QStringList list;
    for (int c : cores) list << QString::number(c);
    return list.join(u',');
}

// Pictures in a track, as ffprobe counts them.
int pictures(const fs::path& file) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                        "stream=nb_read_packets", "-of", "csv=p=0", QString::fromStdString(file.string())});
    p.waitForFinished(60000);
    return p.readAllStandardOutput().trimmed().toInt();
}

std::optional<Result> recordOurs(double seconds, qint64 xserver, const fs::path& home) {
    SCScreenRecorder recorder;
    RecordingOptions options;
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    if (screens.empty() || !screens[0].number) return std::nullopt;
    options.source = RecordingSource::display(*screens[0].number);
    options.framesPerSecond = 60;
    const double cpu0 = selfCpu(), x0 = processCpu(xserver);
    QElapsedTimer timer;
    timer.start();
    bool started = false, failed = false;
    recorder.start(options, [&](std::expected<void, RecorderError> r) {
        started = bool(r);
        failed = !r;
        if (!r) std::fprintf(stderr, "start: %s\n", qPrintable(r.error().description()));
    });
    if (!waitFor([&] { return failed || recorder.framesWritten() > 0; })) return std::nullopt;
    if (failed) return std::nullopt;
    Result result;
    result.startMs = double(timer.nsecsElapsed()) / 1e6;
    waitFor([&] { return started; });
    bench::runFor(seconds);
    const std::int64_t written = recorder.framesWritten(), dropped = recorder.droppedFrames();
    std::optional<std::expected<RecordingSession, RecorderError>> stopped;
    timer.restart();
    recorder.stop([&](auto r) { stopped = r; });
    if (!waitFor([&] { return stopped.has_value(); }) || !*stopped) return std::nullopt;
    result.stopMs = double(timer.nsecsElapsed()) / 1e6;
    result.xserver = processCpu(xserver) - x0;
    result.cpu = (selfCpu() - cpu0) + result.xserver;
    result.dropped = double(dropped) / double(std::max<std::int64_t>(1, written + dropped));
    const fs::path file =
        home / "Pictures/pelmar" / ((*stopped)->folderName + ".pelmarproj").toStdString() / "screen.mov";
    result.megabytes = double(fs::file_size(file)) / 1e6;
    result.pictures = pictures(file);
    // A still screen sends few frames; what is due there is none.
    return result;
}

std::optional<Result> recordFfmpeg(double seconds, qint64 xserver, const fs::path& out, const std::vector<int>& cores) {
    const std::int64_t bitRate = TrackSettings::screenBitRate({1920, 1080}, kRate);
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::SeparateChannels);
    const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    const double x0 = processCpu(xserver);
    QElapsedTimer timer;
    timer.start();
    ffmpeg.start(QStringLiteral("taskset"),
                 {QStringLiteral("-c"), taskset(cores), QStringLiteral("ffmpeg"), "-hide_banner", "-loglevel", "error",
                  "-y", "-progress", "pipe:1", "-stats_period", "0.01", "-f", "x11grab", "-draw_mouse", "0",
                  "-framerate", QString::number(kRate), "-video_size", "1920x1080", "-i", display, "-c:v", "libx264",
                  "-preset", "veryfast", "-b:v", QString::number(bitRate), "-g", QString::number(2 * kRate), "-bf",
                  "0", "-x264-params", kX264Params, "-pix_fmt", "yuv420p", "-color_primaries", "bt709",
                  "-color_trc", "bt709", "-colorspace", "bt709", "-movflags", "+delay_moov+write_colr",
                  "-frag_duration", "1000000", QString::fromStdString(out.string())});
    if (!ffmpeg.waitForStarted()) return std::nullopt;
    const qint64 pid = ffmpeg.processId();
    QByteArray progress;
    static const QRegularExpression frameLine(QStringLiteral("frame=(\\d+)"));
    static const QRegularExpression dropLine(QStringLiteral("drop_frames=(\\d+)"));
    auto lastValue = [&](const QRegularExpression& re) {
        long long value = 0;
        for (auto it = re.globalMatch(QString::fromUtf8(progress)); it.hasNext();) value = it.next().captured(1).toLongLong();
        return value;
    };
    Result result;
    if (!waitFor([&] {
            progress += ffmpeg.readAllStandardOutput();
            return lastValue(frameLine) > 0;
        }))
        return std::nullopt;
    result.startMs = double(timer.nsecsElapsed()) / 1e6;
    bench::runFor(seconds);
    progress += ffmpeg.readAllStandardOutput();
    const double frames = double(lastValue(frameLine)), dropped = double(lastValue(dropLine));
    const double cpu = processCpu(pid);
    timer.restart();
    ffmpeg.write("q");
    if (!ffmpeg.waitForFinished(60000)) return std::nullopt;
    result.stopMs = double(timer.nsecsElapsed()) / 1e6;
    result.xserver = processCpu(xserver) - x0;
    result.cpu = std::max(cpu, 0.0) + result.xserver;
    result.dropped = dropped / std::max(1.0, frames + dropped);
    result.megabytes = double(fs::file_size(out)) / 1e6;
    result.pictures = pictures(out);
    return result;
}

void print(const char* scene, const Result& ours, const Result& theirs) {
    std::printf("%s\n", scene);
    std::printf("  CPU s (recorder + X)   %8.2f   ffmpeg %8.2f   ratio %.2f   (X server %.2f, %.2f)\n", ours.cpu,
                theirs.cpu, ours.cpu / theirs.cpu, ours.xserver, theirs.xserver);
    std::printf("  dropped                %7.2f%%   ffmpeg %7.2f%%\n", ours.dropped * 100, theirs.dropped * 100);
    std::printf("  pictures in the file   %8d   ffmpeg %8d\n", ours.pictures, theirs.pictures);
    std::printf("  size MB                %8.2f   ffmpeg %8.2f   ratio %.2f\n", ours.megabytes, theirs.megabytes,
                ours.megabytes / theirs.megabytes);
    std::printf("  start to first frame   %6.0f ms   ffmpeg %6.0f ms   ratio %.2f\n", ours.startMs, theirs.startMs,
                ours.startMs / theirs.startMs);
    std::printf("  stop to finished file  %6.0f ms   ffmpeg %6.0f ms   ratio %.2f\n", ours.stopMs, theirs.stopMs,
                ours.stopMs / theirs.stopMs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 6) {
        std::printf("record_screen: needs 6 cores (recorder 2, X server 2, ffplay 2)\n");
        return 0;
    }
    const std::vector<int> measured{0, 1}, xserverCores{2, 3};
    std::vector<int> playerCores;
    for (int c = 4; c < cores; ++c) playerCores.push_back(c);

    // An X server of our own, on cores of its own, so that its CPU is ours to read.
    QProcess xvfb;
    xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb.start(QStringLiteral("taskset"), {QStringLiteral("-c"), taskset(xserverCores), QStringLiteral("Xvfb"),
                                           QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted() || !xvfb.waitForReadyRead(20000)) {
        std::printf("record_screen: Xvfb did not start\n");
        return 1;
    }
    const QByteArray number = xvfb.readAllStandardOutput().trimmed();
    qputenv("DISPLAY", ":" + number);
    QTemporaryDir home;
    bench::useHome(home.path());
    QApplication app(argc, argv);
    Modules::addFolder(fs::canonical("/proc/self/exe").parent_path().parent_path());
    pin(measured);  // the recorder's threads start later and inherit it

    std::printf("record_screen: %.0f s of 1920x1080 at %d fps per run, recorder and ffmpeg on cores 0-1\n", seconds,
                kRate);
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    for (const bool changing : {true, false}) {
        if (!only.isEmpty() && only != QLatin1String(changing ? "changing" : "still")) continue;
        QProcess player;
        // SDL's software renderer: llvmpipe's GL would need many cores to keep 30 fps.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SDL_RENDER_DRIVER"), QStringLiteral("software"));
        player.setProcessEnvironment(env);
        if (changing) {
            player.start(QStringLiteral("taskset"),
                         {QStringLiteral("-c"), taskset(playerCores), QStringLiteral("ffplay"), "-loglevel", "quiet",
                          "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-an", "-noborder", "-left", "0",
                          "-top", "0", "-x", "1920", "-y", "1080"});
            if (!player.waitForStarted()) {
                std::printf("record_screen: ffplay is missing\n");
                return 1;
            }
            bench::runFor(2);
        }
        const auto ours = recordOurs(seconds, xvfb.processId(), fs::path(home.path().toStdString()));
        const auto theirs = recordFfmpeg(seconds, xvfb.processId(), fs::path(home.path().toStdString()) / "x11grab.mov",
                                         measured);
        if (!ours || !theirs) {
            std::printf("record_screen: a run failed\n");
            return 1;
        }
        print(changing ? "screen changing every frame (ffplay testsrc2)" : "still screen", *ours, *theirs);
        if (changing) {
            player.kill();
            player.waitForFinished();
            bench::runFor(1);
        }
    }
    xvfb.kill();
    xvfb.waitForFinished();
    return 0;
}
