// The recording flow end to end against `ffmpeg -f x11grab`: from Record on
// the set-up pill (no countdown) to the take's first frame, and from stop to
// the record card on screen; ffmpeg from its start to its first frame and
// from "q" to its exit. Medians of several runs, with the ratio ours /
// ffmpeg's (goals: start at most 0.3, stop at most 0.5).
// usage: bench_record_flow [runs, default 5]. Starts an X server of its own.
#include "BenchSupport.h"

#include "design/core/Typeface.h"
#include "platform/core/Modules.h"
#include "recorder/RecordCard.h"
#include "recorder/ScreenRecordingFlow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

namespace fs = std::filesystem;
using namespace pelmar;
using bench::waitFor;

// One side's figures for one run, in milliseconds. Both run functions fill it, so main can set the
// two side by side.
struct Times {
    double startMs = 0;
    double stopMs = 0;
};

// The same toggle() opens the set-up pill and later ends the take, so the order of steps here
// matters. Gives nothing when the pill is not there or a wait fails. The flow is shared by all
// runs, so the cards are closed again before returning.
std::optional<Times> flowRun(ScreenRecordingFlow& flow) {
    flow.toggle();
    if (!flow.pillModel()) return std::nullopt;
    bench::runFor(0.5);  // the pill on screen, its meter settled
    QElapsedTimer timer;
    timer.start();
    flow.pillModel()->onRecord();
    // Looked up afresh at each poll, since the recorder may not exist yet just after onRecord();
    // dynamic_cast turns a null pointer into null, and the wait goes on.
    auto recorder = [&] { return dynamic_cast<SCScreenRecorder*>(flow.recorder()); };
    if (!waitFor([&] { return recorder() && recorder()->framesWritten() > 0; })) return std::nullopt;
    Times t;
    t.startMs = double(timer.nsecsElapsed()) / 1e6;
    // Frames may be counted before the flow reports that it is recording. The next toggle() has to
    // find a running take, and this wait falls outside startMs.
    if (!waitFor([&] { return flow.isRecording(); })) return std::nullopt;
    bench::runFor(2);
    // Back to zero, so that stopMs leaves out the two seconds recorded.
    timer.restart();
    flow.toggle();
    if (!waitFor([] { return !RecordCard::open().isEmpty() && RecordCard::open().last()->isVisible(); }))
        return std::nullopt;
    t.stopMs = double(timer.nsecsElapsed()) / 1e6;
    while (!RecordCard::open().isEmpty()) RecordCard::open().last()->closeCard();
    bench::runFor(0.5);
    return t;
}

// The clock starts before the process does, so startMs includes launching ffmpeg. Each run
// overwrites `out` (-y).
std::optional<Times> ffmpegRun(const fs::path& out) {
    QProcess ffmpeg;
    QElapsedTimer timer;
    timer.start();
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-stats_period", "0.01", "-f",
                  "x11grab", "-framerate", "30", "-video_size", "1920x1080", "-i",
                  QString::fromLocal8Bit(qgetenv("DISPLAY")), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                  "yuv420p", "-movflags", "+delay_moov", "-frag_duration", "1000000",
                  QString::fromStdString(out.string())});
    if (!ffmpeg.waitForStarted()) return std::nullopt;
    // A count must begin with 1 to 9: "frame=0" is passed over, "frame=12" ends the wait.
    static const QRegularExpression frameLine(QStringLiteral("frame=([1-9]\\d*)"));
    // Kept whole across reads, because one read can end in mid-line: "fra" and then "me=1" still
    // match.
    QByteArray progress;
    if (!waitFor([&] {
            progress += ffmpeg.readAllStandardOutput();
            return frameLine.match(QString::fromUtf8(progress)).hasMatch();
        }))
        return std::nullopt;
    Times t;
    t.startMs = double(timer.nsecsElapsed()) / 1e6;
    bench::runFor(2);
    timer.restart();
    // ffmpeg takes "q" as the request to finish the file and exit, so the wait below includes
    // writing its end.
    ffmpeg.write("q");
    if (!ffmpeg.waitForFinished(60000)) return std::nullopt;
    t.stopMs = double(timer.nsecsElapsed()) / 1e6;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number gives 0 from atoi and so, like "-3", one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QProcess xvfb;
    // With -displayfd 1 the server picks a free display and writes its number to standard output
    // once it is ready, so the first output also serves as the ready signal.
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    if (!xvfb.waitForStarted() || !xvfb.waitForReadyRead(20000)) {
        std::printf("record_flow: Xvfb did not start\n");
        return 1;
    }
    // Must come before QApplication, which connects to this display; ffmpegRun reads it too.
    // Output "99\n" becomes ":99".
    qputenv("DISPLAY", ":" + xvfb.readAllStandardOutput().trimmed());
    QTemporaryDir home;
    bench::useHome(home.path());
    QApplication app(argc, argv);
    Modules::addFolder(fs::canonical("/proc/self/exe").parent_path().parent_path());
    Typeface::registerFonts();

    // The flow as the tray runs it, without the countdown's three seconds.
    ScreenRecordingFlow::Parts parts = ScreenRecordingFlow::Parts::system();
    // The future is already finished with true when it is returned, so nothing waits on it.
    parts.countdown = [](int, const ScreenInfo&) {
        QPromise<bool> promise;
        promise.start();
        promise.addResult(true);
        promise.finish();
        return promise.future();
    };
    ScreenRecordingFlow flow(parts);

    std::vector<double> oursStart, oursStop, theirsStart, theirsStop;
    // The sides take turns, so a slow change in the machine's load touches both.
    for (int i = 0; i < runs; ++i) {
        const auto ours = flowRun(flow);
        const auto theirs = ffmpegRun(fs::path(home.path().toStdString()) / "x11grab.mov");
        if (!ours || !theirs) {
            std::printf("record_flow: a run failed\n");
            return 1;
        }
        oursStart.push_back(ours->startMs);
        oursStop.push_back(ours->stopMs);
        theirsStart.push_back(theirs->startMs);
        theirsStop.push_back(theirs->stopMs);
    }
    // Below 1 means ours is quicker: 150 ms against 600 ms is a ratio of 0.25.
    const double a = bench::median(oursStart), b = bench::median(theirsStart);
    const double c = bench::median(oursStop), d = bench::median(theirsStop);
    std::printf("record_flow: medians of %d runs, 1920x1080\n", runs);
    std::printf("  Record to first frame   %6.0f ms   ffmpeg start to first frame %6.0f ms   ratio %.2f (goal <= 0.3)\n",
                a, b, a / b);
    std::printf("  stop to card on screen  %6.0f ms   ffmpeg q to exit            %6.0f ms   ratio %.2f (goal <= 0.5)\n",
                c, d, c / d);
    xvfb.kill();
    xvfb.waitForFinished();
    return 0;
}
