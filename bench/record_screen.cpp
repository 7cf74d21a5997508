// Screen recording against `ffmpeg -f x11grab`: a 1920 × 1080 screen at 30
// frames a second, once changing every frame (ffplay showing testsrc2 over
// the whole screen) and once still. Both sides run on the same two cores
// with the same libx264 settings; the X server and ffplay share the other
// cores with a spinning shell on each, so the machine is busy. The two
// sides alternate, and each figure is the median of the runs. Printed for
// each: the distinct pictures in the file (a second), the gaps between
// them, CPU seconds of the recorder plus the X server, frames dropped, the
// file's size, start to first frame and stop to the finished file, each
// with the ratio ours / ffmpeg's. A picture read twice (x11grab reads every
// 33 ms whether the screen changed or not) is encoded again finer, so its
// decoded bytes differ a little: the new pictures are also counted as those
// that differ from the one before by more than that.
// usage: bench_record_screen [seconds per run, default 20] [changing|still:
// one scene only] [runs, default 5]. Starts an X server of its own (Xvfb),
// so that its CPU time can be read.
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
#include <cstdlib>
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
    int distinct = 0;      // pictures that differ from the one before
    double perSecond = 0;  // distinct pictures a second of the file
    double gapMedian = 0, gapP95 = 0, gapMax = 0;  // ms between distinct pictures
    double gapMaxAt = 0;                           // s into the file where the longest gap starts
    int changed = 0;                               // pictures that differ from the one before beyond refinement
    double changedPerSecond = 0, changedGapP95 = 0;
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

// The pictures of a track that differ from the one before by more than
// encoding noise: the mean difference of their lumas at 160 × 90 is above
// half a level. A repeated picture refined by the encoder stays under 0.05;
// a step of the test pattern is 1 or more.
bool readChanged(const fs::path& file, const std::vector<double>& times, Result& result) {
    constexpr int w = 160, h = 90;
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-nostdin", "-i", QString::fromStdString(file.string()), "-map", "0:v:0", "-fps_mode",
             "passthrough", "-vf", "scale=160:90:flags=area,format=gray", "-f", "rawvideo", "-"});
    if (!p.waitForFinished(300000) || p.exitCode() != 0) return false;
    const QByteArray raw = p.readAllStandardOutput();
    const std::size_t frames = std::size_t(raw.size()) / (w * h);
    if (frames != times.size() || frames == 0) {
        std::fprintf(stderr, "record_screen: %zu pictures decoded, %zu timed\n", frames, times.size());
        return false;
    }
    std::vector<double> at{times[0]};
    const auto* previous = reinterpret_cast<const std::uint8_t*>(raw.constData());
    for (std::size_t i = 1; i < frames; ++i) {
        const auto* picture = reinterpret_cast<const std::uint8_t*>(raw.constData()) + i * w * h;
        std::int64_t sum = 0;
        for (int k = 0; k < w * h; ++k) sum += std::abs(int(picture[k]) - int(previous[k]));
        if (double(sum) / (w * h) > 0.5) at.push_back(times[i]);
        previous = picture;
    }
    result.changed = int(at.size());
    const double span = times.back() - times.front();
    result.changedPerSecond = span > 0 ? double(at.size() - 1) / span : 0;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back((at[i] - at[i - 1]) * 1000);
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty()) result.changedGapP95 = gaps[std::min(gaps.size() - 1, std::size_t(double(gaps.size()) * 0.95))];
    return true;
}

// The distinct pictures of a track (each one that differs from the one
// before, by its decoded bytes) and the gaps between them.
bool readDistinct(const fs::path& file, Result& result) {
    QProcess p;
    // Every picture of the file, as the count beyond noise reads them (by
    // default this muxer leaves out pictures that share a time).
    p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", QString::fromStdString(file.string()), "-map",
                                       "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    if (!p.waitForFinished(300000) || p.exitCode() != 0) return false;
    double base = 0;
    std::vector<double> times;  // seconds of each distinct picture
    std::vector<double> all;    // seconds of each picture
    QString previous;
    double first = -1, last = 0;
    for (const QByteArray& raw : p.readAllStandardOutput().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1String("#tb 0:"))) {
            const QStringList fraction = line.mid(6).trimmed().split(u'/');
            if (fraction.size() == 2) base = fraction[0].toDouble() / fraction[1].toDouble();
            continue;
        }
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const QStringList fields = line.split(u',');
        if (fields.size() < 6) continue;
        const double at = fields[2].trimmed().toDouble() * base;
        if (first < 0) first = at;
        last = at;
        all.push_back(at);
        const QString hash = fields[5].trimmed();
        if (hash != previous) times.push_back(at);
        previous = hash;
    }
    if (times.empty() || base <= 0 || !readChanged(file, all, result)) return false;
    result.distinct = int(times.size());
    result.perSecond = last > first ? double(times.size() - 1) / (last - first) : 0;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) {
        gaps.push_back((times[i] - times[i - 1]) * 1000);
        if (gaps.back() > result.gapMax) result.gapMax = gaps.back(), result.gapMaxAt = times[i - 1] - first;
    }
    if (gaps.empty()) return true;
    std::sort(gaps.begin(), gaps.end());
    result.gapMedian = bench::median(gaps);
    result.gapP95 = gaps[std::min(gaps.size() - 1, std::size_t(double(gaps.size()) * 0.95))];
    result.gapMax = gaps.back();
    return true;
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
    if (!readDistinct(file, result)) return std::nullopt;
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
    if (!readDistinct(out, result)) return std::nullopt;
    return result;
}

// Each figure the median of the runs'.
Result medianOf(const std::vector<Result>& runs) {
    auto m = [&](auto field) {
        std::vector<double> values;
        for (const Result& r : runs) values.push_back(double(r.*field));
        return bench::median(values);
    };
    Result r;
    r.cpu = m(&Result::cpu);
    r.xserver = m(&Result::xserver);
    r.dropped = m(&Result::dropped);
    r.megabytes = m(&Result::megabytes);
    r.startMs = m(&Result::startMs);
    r.stopMs = m(&Result::stopMs);
    r.pictures = int(m(&Result::pictures));
    r.distinct = int(m(&Result::distinct));
    r.perSecond = m(&Result::perSecond);
    r.gapMedian = m(&Result::gapMedian);
    r.gapP95 = m(&Result::gapP95);
    r.gapMax = m(&Result::gapMax);
    r.gapMaxAt = m(&Result::gapMaxAt);
    r.changed = int(m(&Result::changed));
    r.changedPerSecond = m(&Result::changedPerSecond);
    r.changedGapP95 = m(&Result::changedGapP95);
    return r;
}

void print(const char* scene, const Result& ours, const Result& theirs) {
    std::printf("%s\n", scene);
    std::printf("  distinct pictures      %8d   ffmpeg %8d   a second %.1f, %.1f   ratio %.2f\n", ours.distinct,
                theirs.distinct, ours.perSecond, theirs.perSecond,
                theirs.perSecond > 0 ? ours.perSecond / theirs.perSecond : 0.0);
    std::printf("  gaps ms median/p95/max %4.0f/%4.0f/%4.0f   ffmpeg %4.0f/%4.0f/%4.0f\n", ours.gapMedian, ours.gapP95,
                ours.gapMax, theirs.gapMedian, theirs.gapP95, theirs.gapMax);
    std::printf(
        "  changed beyond noise   %8d   ffmpeg %8d   a second %.1f, %.1f   ratio %.2f   p95 gap %.0f, %.0f ms\n",
        ours.changed, theirs.changed, ours.changedPerSecond, theirs.changedPerSecond,
        theirs.changedPerSecond > 0 ? ours.changedPerSecond / theirs.changedPerSecond : 0.0, ours.changedGapP95,
        theirs.changedGapP95);
    std::printf("  longest gap from       %6.2f s   ffmpeg %6.2f s into the file\n", ours.gapMaxAt, theirs.gapMaxAt);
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
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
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
    // In a session of its own, as a desktop's server is: not the measured
    // processes' load.
    xvfb.start(QStringLiteral("setsid"), {QStringLiteral("taskset"), QStringLiteral("-c"), taskset(xserverCores), QStringLiteral("Xvfb"),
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

    // Every core but the measured two spins; the X server and ffplay share them.
    std::vector<int> others = xserverCores;
    others.insert(others.end(), playerCores.begin(), playerCores.end());
    bench::BusyCores busy(others);
    std::printf("record_screen: %.0f s of 1920x1080 at %d fps per run, recorder and ffmpeg on cores 0-1, "
                "cores 2-%ld busy, median of %d runs each, alternating\n",
                seconds, kRate, cores - 1, runs);
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    for (const bool changing : {true, false}) {
        if (!only.isEmpty() && only != QLatin1String(changing ? "changing" : "still")) continue;
        QProcess player;
        // SDL's software renderer: llvmpipe's GL would need many cores to keep 30 fps.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SDL_RENDER_DRIVER"), QStringLiteral("software"));
        player.setProcessEnvironment(env);
        if (changing) {
            player.start(QStringLiteral("setsid"),
                         {QStringLiteral("taskset"), QStringLiteral("-c"), taskset(playerCores), QStringLiteral("ffplay"), "-loglevel", "quiet",
                          "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-an", "-noborder", "-left", "0",
                          "-top", "0", "-x", "1920", "-y", "1080"});
            if (!player.waitForStarted()) {
                std::printf("record_screen: ffplay is missing\n");
                return 1;
            }
            bench::runFor(2);
        }
        std::vector<Result> ours, theirs;
        bool failed = false;
        bench::alternate(
            runs,
            [&] {
                if (failed) return;
                const auto r = recordOurs(seconds, xvfb.processId(), fs::path(home.path().toStdString()));
                failed = !r;
                if (r) ours.push_back(*r);
            },
            [&] {
                if (failed) return;
                const auto r = recordFfmpeg(seconds, xvfb.processId(),
                                            fs::path(home.path().toStdString()) / "x11grab.mov", measured);
                failed = !r;
                if (r) theirs.push_back(*r);
            });
        if (failed) {
            std::printf("record_screen: a run failed\n");
            return 1;
        }
        print(changing ? "screen changing every frame (ffplay testsrc2)" : "still screen", medianOf(ours),
              medianOf(theirs));
        std::printf("  load average %.1f\n", bench::loadAverage());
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
