// Opening a 10-minute recording in the running program's editor window, and
// stepping one frame in it, next to ffplay on the same screen.mov:
// - a 1080p30 H.264 screen.mov (key frames every 2 s), mic.m4a and 36,000
//   pointer samples (60 a second) with a click every 3 s;
// - the package handed to a running instance (a second start), first with
//   no project (the editor generates zooms), then again with the project it
//   saved: time until the first picture shows in the canvas, polled through
//   the X server; ffplay started on the same file until its first picture;
// - Right in the paused editor until the next picture is on screen, next to
//   ffplay's "s" (paused, then one frame) timed the same way.
// - while each opening runs (from the hand-over to 2 s after the first
//   picture), the instance's event loop is asked from outside over and over
//   (D-Bus round trips, and _NET_WM_PING to the editor window once it is up),
//   from cores other than its two: the longest wait is its longest stall.
// Goals: opening at most 1.0x ffplay's first picture; the frame step at most
// 1.0x ffplay's; no stall of the interface over 100 ms.
//
//   bench_editor_open [rounds]      (needs an X display: scripts/bench starts one)

#include "BenchSupport.h"
#include "Session.h"
#include "recording-model/core/RecordingStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <optional>

// Xlib last: its macros clash with Qt's names.
#include "Stalls.h"
#include "XWindows.h"

using namespace pelmar;

namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 600;
using bench::kGround;
using bench::kPicture;


QString output(const QString& program, const QStringList& args) { return bench::outputOf(program, args); }
using bench::findWindow;
using bench::pollMs;

QByteArray pixels(Display* display, Window window, QRect area) { return bench::windowPixels(display, window, area); }
bool showsGround(Display* display, Window window, QPoint at) { return bench::windowShows(display, window, at, kGround); }
QRect geometry(Display* display, Window window) { return QRect(QPoint(), bench::windowSize(display, window)); }

// The editor's canvas centre in a window of `size`: left of the 320-pt
// inspector, between the 56-pt top bar and the transport and timeline.
QPoint canvasCentre(QSize size) { return {(size.width() - 320) / 2, 56 + 20 + (size.height() - 56 - 262 - 78) / 2}; }

void key(Window window, const char* name) {
    output(QStringLiteral("xdotool"), {"windowfocus", "--sync", QString::number(window)});
    output(QStringLiteral("xdotool"), {"key", name});
}

// Right (ours) or "s" (ffplay) in `window` until the band the box moves in changes.
double frameStep(Display* display, Window window, QRect band, const char* keyName) {
    const QByteArray before = pixels(display, window, band);
    output(QStringLiteral("xdotool"), {"windowfocus", "--sync", QString::number(window)});
    QElapsedTimer timer;
    timer.start();
    output(QStringLiteral("xdotool"), {"key", keyName});
    return pollMs(timer, [&] { return pixels(display, window, band) != before; });
}

bool makePackage(const fs::path& package) {
    fs::create_directories(package);
    const QString folder = QString::fromStdString(package.string());
    std::printf("making a 10-minute 1080p30 screen.mov and mic.m4a with the ffmpeg command...\n");
    std::fflush(stdout);
    if (bench::ffmpegSeconds({"-f", "lavfi", "-i", kPicture, "-t", QString::number(kSeconds), "-c:v", "libx264",
                              "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", folder + "/screen.mov"}) < 0 ||
        bench::ffmpegSeconds({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=330:d=%1").arg(kSeconds), "-c:a",
                              "aac", folder + "/mic.m4a"}) < 0)
        return false;
    RecordingSession take;
    take.folderName = QStringLiteral("Take");
    take.duration = kSeconds;
    take.screenSize = {1920, 1080};
    take.micFileName = QStringLiteral("mic.m4a");
    for (int i = 0; i < 36000; ++i) {
        const double t = i / 60.0;
        take.cursor.append({t, {0.5 + 0.3 * std::sin(t * 0.7), 0.5 + 0.25 * std::cos(t * 0.9)}, i % 180 == 90, false});
    }
    return RecordingStore::write(take, package / "session.json").has_value();
}

struct Opening {
    double ms = -1;
    double stepMs = -1;
    bench::StallWatch::Stall stall;  // the instance's longest while it opened
};

// Hands `package` to the running instance and times its first picture, with
// its longest stall until 2 s after it; then one frame step.
Opening openInEditor(Display* display, const std::string& binary, const fs::path& package, bool step,
                     bench::StallWatch& stalls) {
    Opening result;
    stalls.take();
    QElapsedTimer timer;
    timer.start();
    QProcess handover;
    handover.start(QString::fromStdString(binary), {QString::fromStdString(package.string())});
    Window window = 0;
    result.ms = pollMs(timer, [&] {
        if (!window && (window = findWindow(QStringLiteral("^Take$")))) stalls.ping(window);
        return window && showsGround(display, window, canvasCentre(geometry(display, window).size()));
    });
    handover.waitForFinished(30000);
    if (result.ms >= 0) {
        QThread::msleep(2000);  // the preview's first build and the window's settling count too
        result.stall = stalls.take();
    }
    if (step && window && result.ms >= 0) {
        QThread::msleep(1500);  // the zooms and waveform settle
        const QSize size = geometry(display, window).size();
        const QPoint centre = canvasCentre(size);
        result.stepMs = frameStep(display, window, QRect(0, 56, size.width() - 320, centre.y() - 56), "Right");
    }
    if (window) {
        stalls.ping(0);
        key(window, "Escape");
        QElapsedTimer gone;
        gone.start();
        pollMs(gone, [&] { return findWindow(QStringLiteral("^Take$")) == 0; });
    }
    return result;
}

Opening openInFfplay(Display* display, const fs::path& package) {
    Opening result;
    bench::Helper ffplay;
    QElapsedTimer timer;
    timer.start();
    if (!ffplay.start(QStringLiteral("ffplay"), {"-an", "-x", "1440", "-y", "810", "-left", "0", "-top", "0",
                                                 "-loglevel", "quiet", QString::fromStdString((package / "screen.mov").string())}))
        return result;
    Window window = 0;
    result.ms = pollMs(timer, [&] {
        if (!window) window = findWindow(QStringLiteral("screen.mov"));
        return window && showsGround(display, window, QPoint(720, 405));
    });
    if (window && result.ms >= 0) {
        key(window, "p");
        QThread::msleep(1000);
        result.stepMs = frameStep(display, window, QRect(0, 0, 1440, 405), "s");
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("bench_editor_open needs an X display\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!bench::pinToFirstCores(2)) std::printf("warning: could not pin to two cores\n");
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    bench::Session session("editor-open");
    if (!session.ok()) return 1;
    const fs::path package = session.library() / "Take.pelmarproj";
    if (!makePackage(package)) return 1;

    qputenv("PULSE_SERVER", "unix:/nonexistent/pelmar-bench-socket");  // both play silent
    const std::string binary = bench::pelmarBinary();
    bench::Helper instance;
    if (!instance.start(QString::fromStdString(binary), {})) return 1;
    QDBusConnection bus = QDBusConnection::connectToBus(session.address, QStringLiteral("bench"));
    QElapsedTimer up;
    up.start();
    while (bench::askInstance(bus) != bench::Answer::yes && up.elapsed() < 30000) QThread::msleep(50);

    std::vector<double> first, again, ffplay, ourSteps, ffplaySteps;
    std::vector<bench::StallWatch::Stall> firstStalls, againStalls;
    bench::StallWatch stalls(session.address, pid_t(instance.process.processId()));
    for (int round = 0; round < rounds; ++round) {
        fs::remove(package / "project.json");
        const Opening fresh = openInEditor(display, binary, package, false, stalls);
        const Opening reopened = openInEditor(display, binary, package, true, stalls);
        const Opening theirs = openInFfplay(display, package);
        if (fresh.ms < 0 || reopened.ms < 0 || theirs.ms < 0) {
            std::printf("a first picture never showed (first %.0f, again %.0f, ffplay %.0f ms)\n", fresh.ms,
                        reopened.ms, theirs.ms);
            return 1;
        }
        first.push_back(fresh.ms);
        again.push_back(reopened.ms);
        firstStalls.push_back(fresh.stall);
        againStalls.push_back(reopened.stall);
        ffplay.push_back(theirs.ms);
        if (reopened.stepMs >= 0) ourSteps.push_back(reopened.stepMs);
        if (theirs.stepMs >= 0) ffplaySteps.push_back(theirs.stepMs);
    }
    const double ff = bench::median(ffplay);
    std::printf("first picture of a 10-minute take, median of %d: first opening %.0f ms (ratio %.2f), reopening "
                "%.0f ms (ratio %.2f); ffplay %.0f ms (goal at most 1.0)\n",
                rounds, bench::median(first), bench::median(first) / ff, bench::median(again),
                bench::median(again) / ff, ff);
    // The worst round of each (a wait of -1: an answer never came).
    const auto worst = [](const std::vector<bench::StallWatch::Stall>& stalls) {
        bench::StallWatch::Stall w;
        for (const auto& s : stalls) {
            w.waitMs = w.waitMs < 0 || s.waitMs < 0 ? -1 : std::max(w.waitMs, s.waitMs);
            w.runningMs = std::max(w.runningMs, s.runningMs);
        }
        return w;
    };
    const bench::StallWatch::Stall a = worst(firstStalls), b = worst(againStalls);
    std::printf("longest stall of the instance's event loop while opening, worst of %d (2 cores): first opening: "
                "%.0f ms of work without answering (ratio %.2f to the goal of 100 ms, at most 1.0), %.0f ms waited; "
                "reopening: %.0f ms of work (ratio %.2f), %.0f ms waited\n",
                rounds, a.runningMs, a.runningMs / 100, a.waitMs, b.runningMs, b.runningMs / 100, b.waitMs);
    if (!ourSteps.empty() && !ffplaySteps.empty())
        std::printf("one frame step to the screen: ours (Right) %.1f ms, ffplay (s) %.1f ms, ratio %.2f (goal at "
                    "most 1.0)\n",
                    bench::median(ourSteps), bench::median(ffplaySteps),
                    bench::median(ourSteps) / bench::median(ffplaySteps));
    else
        std::printf("a frame step never showed (ours %zu, ffplay %zu of %d)\n", ourSteps.size(), ffplaySteps.size(),
                    rounds);
    XCloseDisplay(display);
    return 0;
}
