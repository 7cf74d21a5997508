// Scrubbing on the editor's timeline, and the timeline's own cost, on two
// cores (0 and 1):
// - one 60 s 1080p30 H.264 file (key frames every 2 s) in the program's
//   editor window, and the same file in ffplay's window of the same size;
//   the same XTest pointer path, 2 s at 60 Hz then a release, along our
//   ruler and as a right-button drag across ffplay's window (it seeks to the
//   pointer's fraction of the width); distinct pictures shown a second and
//   the time from the release to the last picture change, both read from the
//   X server. Goals: at least 1.0x ffplay's pictures a second; settled in at
//   most 1.0x ffplay's time and at most 0.2 s.
//   Both players are paused (a seek shows its one picture) and run on cores
//   0 and 1; the poller runs on the other cores.
// - the timeline of a take with 1,000 marks, 500 clips and 500 zooms in a
//   1440-pt window, all bars in view: one paint, and one step of a clip drag
//   (the model's edit and the repaint), p95. Goals: a paint at most 0.5x of a
//   60 Hz frame (8.3 ms), a drag step at most 1.0x of one (16.7 ms). A
//   redraw after a pan (every bar drawn anew) is shown beside them.
//
// - a 60 s take with 100,000 zooms handed to the running instance (on
//   cores 0 and 1): from the hand-over until its window is up and answers
//   _NET_WM_PING, and the longest stall of its event loop until 3 s after
//   (see Stalls.h). Goals: up and answering within 1 s; no stall over 250 ms.
//
//   bench_timeline_scrub            (needs an X display: scripts/bench starts one)

#include "BenchSupport.h"
#include "Session.h"
#include "recording-model/core/RecordingStore.h"
#include "render/core/CoreImageVideoRenderer.h"
#include "timeline/VideoTimeline.h"
#include "video-editor/core/EditorRenderer.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>
#include <cstdio>

// Xlib last: its macros clash with Qt's names.
#include "Stalls.h"
#include "XWindows.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sched.h>

using namespace pelmar;

namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 60;
constexpr double kZoomsSeconds = kSeconds;
using bench::kGround;
using bench::kPicture;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

struct Scrub {
    double picturesPerSecond = -1;
    double settledMs = -1;
};

// Runs the measured player on the first two cores and this process, whose
// polling of the X server would take one of them, on the others.
bool startPinned(bench::Helper& helper, const QString& program, const QStringList& args) {
    helper.process.setChildProcessModifier([] { bench::pinThreadToFirstCores(2); });
    cpu_set_t rest;
    CPU_ZERO(&rest);
    for (int core = 2; core < CPU_SETSIZE && core < QThread::idealThreadCount(); ++core) CPU_SET(core, &rest);
    if (CPU_COUNT(&rest) > 0) sched_setaffinity(0, sizeof rest, &rest);
    return helper.start(program, args);
}

// Moves the pointer from `from` to `to` (root coordinates) in 120 steps 1/60 s
// apart with `button` held, then releases it, counting the changes of `band`.
Scrub scrub(Display* display, Window window, QRect band, QPoint from, QPoint to, unsigned button) {
    const auto motion = [&](QPoint p) {
        XTestFakeMotionEvent(display, -1, p.x(), p.y(), CurrentTime);
        XFlush(display);
    };
    QByteArray last = bench::windowPixels(display, window, band);
    int changes = 0;
    QElapsedTimer clock;
    // Polled about every millisecond: far finer than any picture rate, and
    // without keeping the X server busy with reads.
    const auto watch = [&](qint64 untilNs) {
        while (clock.nsecsElapsed() < untilNs) {
            const QByteArray now = bench::windowPixels(display, window, band);
            if (now != last) {
                last = now;
                ++changes;
            }
            QThread::usleep(1000);
        }
    };
    motion(from);
    QThread::msleep(200);
    clock.start();
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XFlush(display);
    for (int step = 1; step <= 120; ++step) {
        watch(qint64(step) * 1'000'000'000 / 60);
        motion(from + (to - from) * step / 120);
    }
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
    const qint64 released = clock.nsecsElapsed();
    Scrub result;
    result.picturesPerSecond = changes / 2.0;
    // Settled: no change for a whole second after the last one (given up
    // after 10 s: a player that keeps playing never settles).
    qint64 lastChange = released;
    while (clock.nsecsElapsed() - lastChange < 1'000'000'000) {
        if (clock.nsecsElapsed() - released > 10'000'000'000) return {result.picturesPerSecond, -1};
        const QByteArray now = bench::windowPixels(display, window, band);
        if (now != last) {
            last = now;
            lastChange = clock.nsecsElapsed();
        }
        QThread::usleep(1000);
    }
    result.settledMs = double(lastChange - released) / 1e6;
    return result;
}

QPoint origin(Display* display, Window window) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y};
}

// The preview's picture in the editor window: the ground around the canvas centre.
QRect pictureIn(Display* display, Window window, QSize size) {
    const QPoint centre((size.width() - 320) / 2, 56 + 20 + (size.height() - 56 - 262 - 78) / 2);
    const auto shows = [&](QPoint p) { return bench::windowShows(display, window, p, kGround); };
    int left = centre.x(), top = centre.y();
    while (left > 0 && shows({left - 1, centre.y()})) --left;
    while (top > 0 && shows({centre.x(), top - 1})) --top;
    return QRect(left, top, 2 * (centre.x() - left), 2 * (centre.y() - top));
}

Scrub scrubOurs(Display* display, const std::string& binary, const fs::path& package) {
    bench::Helper pelmar;
    if (!startPinned(pelmar, QString::fromStdString(binary), {QString::fromStdString(package.string())})) return {};
    Window window = 0;
    QElapsedTimer timer;
    timer.start();
    if (bench::pollMs(timer, [&] {
            if (!window) window = bench::findWindow(QStringLiteral("^Take$"));
            return window && !pictureIn(display, window, bench::windowSize(display, window)).isEmpty();
        }) < 0)
        return {};
    QThread::msleep(1500);
    const QSize size = bench::windowSize(display, window);
    const QRect picture = pictureIn(display, window, size);
    const int boxRow = picture.top() + int(180.0 / 1080 * picture.height());
    const QRect band(picture.left(), boxRow - 2, picture.width(), 4);
    // The ruler: 262 pt from the bottom, under the 10-pt padding, 28-pt toolbar and 10 pt.
    const double pps = (size.width() - 32 - 110 - 54) / kSeconds;
    const int rulerY = size.height() - 262 + 48 + 11;
    const auto x = [&](double t) { return int(126 + 6 + t * pps); };
    const QPoint at = origin(display, window);
    return scrub(display, window, band, at + QPoint(x(10), rulerY), at + QPoint(x(50), rulerY), 1);
}

Scrub scrubFfplay(Display* display, const fs::path& package, QSize size) {
    bench::Helper ffplay;
    if (!startPinned(ffplay, QStringLiteral("ffplay"),
                      {"-an", "-x", QString::number(size.width()), "-y", QString::number(size.height()), "-left", "0",
                       "-top", "0", "-loglevel", "quiet", QString::fromStdString((package / "screen.mov").string())}))
        return {};
    Window window = 0;
    QElapsedTimer timer;
    timer.start();
    if (bench::pollMs(timer, [&] {
            if (!window) window = bench::findWindow(QStringLiteral("screen.mov"));
            return window && bench::windowShows(display, window, QPoint(size.width() / 2, size.height() / 2), kGround);
        }) < 0)
        return {};
    // Paused, as the editor is: each seek then shows its one picture, and the
    // picture settles after the release. The key goes to the window under the pointer.
    const QPoint centre = origin(display, window) + QPoint(size.width() / 2, size.height() / 2);
    XTestFakeMotionEvent(display, -1, centre.x(), centre.y(), CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_p), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_p), False, CurrentTime);
    XFlush(display);
    QThread::msleep(500);
    // The picture fills the width, letterboxed top and bottom.
    const double height = size.width() * 9.0 / 16;
    const int boxRow = int((size.height() - height) / 2 + 180.0 / 1080 * height);
    const QPoint at = origin(display, window);
    return scrub(display, window, QRect(0, boxRow - 2, size.width(), 4), at + QPoint(size.width() / 6, size.height() / 2),
                 at + QPoint(size.width() * 5 / 6, size.height() / 2), 3);
}

// The timeline's paint and drag step over 2,000 bars.
void measureTimeline(const fs::path& package) {
    RecordingSession take = *RecordingSession::load(package);
    EditorProject project;
    for (int i = 0; i < 500; ++i) project.segments.append({QUuid::createUuid(), i * 0.12, i * 0.12 + 0.12, 1});
    for (int i = 0; i < 500; ++i) project.zooms.append({QUuid::createUuid(), i * 0.12, i * 0.12 + 0.1, 2});
    for (int i = 0; i < 1000; ++i) {
        TimedMark mark;
        mark.start = i * 0.058;
        mark.end = mark.start + 0.5;
        project.marks.append(mark);
    }
    if (!RecordingStore::write(project, package / "project.json")) return;
    take = *RecordingSession::load(package);
    VideoEditorModel model(take, EditorRenderer::wrap(std::make_unique<CoreImageVideoRenderer>()));
    VideoTimeline timeline(model);
    timeline.resize(1440, 262);
    timeline.show();
    // Until the window is on screen a repaint paints nothing, and would be timed as free.
    if (!bench::waitFor([&] { return timeline.windowHandle() && timeline.windowHandle()->isExposed(); }, 30))
        std::printf("warning: the timeline's window never showed\n");
    QApplication::processEvents();
    TimelineTracks* tracks = timeline.tracks();
    // A repaint of more bars than one slice draws the rest over the next
    // turns of the event loop: the figures count until all of them are drawn.
    const auto repaint = [&] {
        tracks->repaint();
        while (tracks->drawingBars()) QApplication::processEvents();
    };
    std::vector<double> paints, steps;
    for (int i = 0; i < 100; ++i) {
        QElapsedTimer t;
        t.start();
        repaint();
        paints.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // A pan redraws every bar in view rather than what was drawn before.
    std::vector<double> redraws;
    timeline.viewport().zoom(1.01, 0);
    for (int i = 0; i < 100; ++i) {
        timeline.viewport().pan(i % 2 ? -1 : 1);
        QElapsedTimer t;
        t.start();
        repaint();
        redraws.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    timeline.viewport().fit();
    QApplication::processEvents();
    // A clip in the middle, dragged by its body back and forth.
    const TimelineBarSpec clip = tracks->bars(TimelineBarSpec::Track::video)[250];
    const QPointF press = tracks->barRect(clip).center();
    const auto send = [&](QEvent::Type type, QPointF p) {
        QMouseEvent event(type, p, tracks->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tracks, &event);
    };
    send(QEvent::MouseButtonPress, press);
    for (int i = 1; i <= 100; ++i) {
        QElapsedTimer t;
        t.start();
        send(QEvent::MouseMove, press + QPointF(3 + (i % 20), 0));
        repaint();
        steps.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    send(QEvent::MouseButtonRelease, press);
    std::printf("timeline with 500 clips, 500 zooms and 1,000 marks: paint p95 %.2f ms, ratio %.2f of a 60 Hz frame "
                "(goal at most 0.5); drag step p95 %.2f ms, ratio %.2f (goal at most 1.0); a redraw after a "
                "pan p95 %.2f ms\n",
                percentile(paints, 0.95), percentile(paints, 0.95) / (1000 / 60.0), percentile(steps, 0.95),
                percentile(steps, 0.95) / (1000 / 60.0), percentile(redraws, 0.95));
}

// A take with 100,000 zooms opened in the running instance.
void openManyZooms(const std::string& binary, const bench::Session& session, const fs::path& screen) {
    const fs::path package = session.library() / "Zooms.pelmarproj";
    fs::create_directories(package);
    std::error_code ec;
    fs::copy_file(screen, package / "screen.mov", fs::copy_options::overwrite_existing, ec);
    RecordingSession take;
    take.folderName = QStringLiteral("Zooms");
    take.duration = kZoomsSeconds;
    take.screenSize = {1920, 1080};
    EditorProject project;
    constexpr int kZooms = 100000;
    for (int i = 0; i < kZooms; ++i) {
        const double start = i * (kZoomsSeconds - 0.1) / kZooms;
        project.zooms.append({QUuid::createUuid(), start, start + 0.8 * (kZoomsSeconds - 0.1) / kZooms, 2});
    }
    if (ec || !RecordingStore::write(take, package / "session.json") ||
        !RecordingStore::write(project, package / "project.json")) {
        std::printf("the take with 100,000 zooms could not be made\n");
        return;
    }
    bench::Helper instance;
    if (!startPinned(instance, QString::fromStdString(binary), {})) return;
    QDBusConnection bus = QDBusConnection::connectToBus(session.address, QStringLiteral("zooms"));
    QElapsedTimer up;
    up.start();
    while (bench::askInstance(bus) != bench::Answer::yes && up.elapsed() < 30000) QThread::msleep(50);
    bench::StallWatch stalls(session.address, pid_t(instance.process.processId()));
    QThread::msleep(500);
    stalls.take();

    QElapsedTimer timer;
    timer.start();
    bench::Helper handover;
    handover.start(QString::fromStdString(binary), {QString::fromStdString(package.string())});
    Window window = 0;
    const double answering = bench::pollMs(timer, [&] {
        if (!window && (window = bench::findWindow(QStringLiteral("^Zooms$")))) stalls.ping(window);
        return window && stalls.pingAnswers() > 0;
    });
    if (answering < 0) {
        std::printf("the take with 100,000 zooms never opened\n");
        return;
    }
    QThread::msleep(3000);
    const bench::StallWatch::Stall stall = stalls.take();
    stalls.ping(0);
    std::printf("a 60 s take with 100,000 zooms opened in the running instance (2 cores): window up and answering "
                "after %.0f ms, ratio %.2f to 1 s (goal at most 1.0); longest stall from the hand-over until 3 s "
                "later: %.0f ms of work without answering, ratio %.2f to 250 ms (goal at most 1.0), %.0f ms "
                "waited\n",
                answering, answering / 1000, stall.runningMs, stall.runningMs / 250, stall.waitMs);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("bench_timeline_scrub needs an X display\n");
        return 1;
    }
    QApplication app(argc, argv);
    // Counted before pinning: afterwards the count is that of the two cores.
    if (QThread::idealThreadCount() < 3) std::printf("warning: the pointer's poller shares the measured cores\n");
    if (!bench::pinToFirstCores(2)) std::printf("warning: could not pin to two cores\n");
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    bench::Session session("timeline-scrub");
    if (!session.ok()) return 1;
    // Without this the first-run window opens beside the editor and plays
    // its looping videos on the measured cores.
    session.writeDefaults("\"onboardingDone\": true");
    const fs::path package = session.library() / "Take.pelmarproj";
    fs::create_directories(package);
    std::printf("making a 60 s 1080p30 screen.mov with the ffmpeg command...\n");
    std::fflush(stdout);
    if (bench::ffmpegSeconds({"-f", "lavfi", "-i", kPicture, "-t", QString::number(kSeconds), "-c:v", "libx264",
                              "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p",
                              QString::fromStdString((package / "screen.mov").string())}) < 0)
        return 1;
    RecordingSession take;
    take.folderName = QStringLiteral("Take");
    take.duration = kSeconds;
    take.screenSize = {1920, 1080};
    EditorProject plain;
    plain.autoZoomEnabled = false;
    if (!RecordingStore::write(take, package / "session.json") ||
        !RecordingStore::write(plain, package / "project.json"))
        return 1;
    qputenv("PULSE_SERVER", "unix:/nonexistent/pelmar-bench-socket");

    const Scrub ours = scrubOurs(display, bench::pelmarBinary(), package);
    const Scrub theirs = scrubFfplay(display, package, QSize(1440, 900));
    if (ours.settledMs < 0 || theirs.settledMs < 0) {
        std::printf("a scrub could not be measured (ours %.0f ms, ffplay %.0f ms)\n", ours.settledMs, theirs.settledMs);
    } else {
        std::printf("scrubbing 40 s of a 60 s 1080p30 take in 2 s: ours %.1f pictures/s, ffplay %.1f, ratio %.2f "
                    "(goal at least 1.0); settled after the release: ours %.0f ms, ffplay %.0f ms, ratio %.2f (goal at "
                    "most 1.0 and at most 200 ms)\n",
                    ours.picturesPerSecond, theirs.picturesPerSecond,
                    ours.picturesPerSecond / std::max(0.5, theirs.picturesPerSecond), ours.settledMs, theirs.settledMs,
                    ours.settledMs / std::max(1.0, theirs.settledMs));
    }
    openManyZooms(bench::pelmarBinary(), session, package / "screen.mov");
    bench::pinToFirstCores(2);
    measureTimeline(package);
    XCloseDisplay(display);
    return 0;
}
