// Recording the test X server for real: the screen stream, the encoder and
// the package, read back with ffprobe and ffmpeg.
#include "platform/CaptureExclusion.h"
#include "recorder/MovieProbe.h"
#include "recorder/X11Windows.h"
#include "recorder/ScreenRecorder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QElapsedTimer>
#include <QTest>
#include <csignal>
#include <sstream>
#include <sched.h>
#include <sys/prctl.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using Kind = RecorderError::Kind;

// One recorder over the real X server, library in a home of its own.
class LiveTake {
public:
    explicit LiveTake(RecorderServices services = RecorderServices::system())
        : recorder(std::make_unique<SCScreenRecorder>(std::move(services))) {
        recorder->onFailure = [this](const RecorderError& e) {
            failures.push_back(e);
            salvagedAtFailure = fs::exists(package / "session.json");
        };
    }
    std::expected<void, RecorderError> start(const RecordingSource& source) {
        RecordingOptions options;
        options.source = source;
        options.framesPerSecond = 60;
        std::optional<std::expected<void, RecorderError>> result;
        recorder->start(options, [&](auto r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
        if (recorder->packageFolder()) package = *recorder->packageFolder();
        return result.value_or(std::unexpected(RecorderError::of(Kind::notRecording)));
    }
    std::expected<RecordingSession, RecorderError> stop() {
        std::optional<std::expected<RecordingSession, RecorderError>> result;
        recorder->stop([&](auto r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
        return result.value_or(std::unexpected(RecorderError::of(Kind::notRecording)));
    }
    fs::path screen() const { return package / "screen.mov"; }

    TempHome home;
    std::unique_ptr<SCScreenRecorder> recorder;
    std::vector<RecorderError> failures;
    bool salvagedAtFailure = false;
    fs::path package;
};

// Seconds on the wall clock since `t`.
double since(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

RecordingSource firstDisplay() {
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    return RecordingSource::display(screens.empty() || !screens[0].number ? 0 : *screens[0].number);
}

constexpr double kFrame = 1.0 / 30;

TEST(ScreenRecording, AScreenChangingEveryFrame) {
    Animation animation;
    QTest::qWait(200);
    LiveTake take;
    QElapsedTimer started;
    started.start();
    ASSERT_TRUE(take.start(firstDisplay()));
    const double startTook = since(started);
    QTest::qWait(5000);
    const std::int64_t dropped = take.recorder->droppedFrames();
    const double ran = since(started);
    const auto session = take.stop();
    ASSERT_TRUE(session) << session.error().description().toStdString();
    // From the stream's start (after start() was called, before it returned) to stop().
    EXPECT_GE(session->duration, ran - startTook - 0.05);
    EXPECT_LE(session->duration, ran + 0.05);
    const TrackProbe t = probeTrack(take.screen());
    EXPECT_EQ(t.codec, QStringLiteral("h264"));
    EXPECT_EQ(t.size, QSize(1920, 1080));
    EXPECT_EQ(t.pixelFormat, QStringLiteral("yuv420p"));
    EXPECT_EQ(t.colourSpace, QStringLiteral("bt709"));
    // 30 pictures a second: written, or (on a machine too busy to keep up)
    // dropped and counted.
    EXPECT_LE(t.frameRate, 31);
    EXPECT_NEAR((t.frames + dropped) / t.duration, 30, 1) << t.frames << " written, " << dropped << " dropped";
    EXPECT_NEAR(t.duration, session->duration, kFrame + 0.001);
    EXPECT_EQ(session->screenSize, QSizeF(1920, 1080));
}

// The grey in the middle of each picture of a track, in the track's order.
std::vector<int> middleGreys(const fs::path& file) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-nostdin", "-i", QString::fromStdString(file.string()), "-map", "0:v:0", "-fps_mode",
             "passthrough", "-vf", "crop=64:64:928:508,scale=1:1:flags=area,format=gray", "-f", "rawvideo", "-"});
    p.waitForFinished(60000);
    std::vector<int> greys;
    for (const char c : p.readAllStandardOutput()) greys.push_back(int(static_cast<unsigned char>(c)));
    return greys;
}

// A video player's pictures come a little early or late: each one is in the
// file (not two folded into one read), on the file's timeline as on the
// screen's. A picture shown for less than half a period may be left out, and
// on a machine too busy to keep up pictures are skipped and counted.
TEST(ScreenRecording, ASourceAtThirtyPicturesASecondHasEachOfThemInTheFile) {
    NumberedPictures source;
    LiveTake take;
    ASSERT_TRUE(take.start(firstDisplay()));
    const std::int64_t started = NumberedPictures::monotonic();
    QTest::qWait(4000);
    const std::int64_t dropped = take.recorder->droppedFrames();
    ASSERT_TRUE(take.stop());
    const std::vector<std::int64_t> shown = source.shownAt();
    const std::vector<double> times = pictureTimes(take.screen());
    const std::vector<int> greys = middleGreys(take.screen());
    ASSERT_EQ(greys.size(), times.size());
    ASSERT_GE(times.size(), 60u);
    // The file's first picture: the one of its grey shown last before the
    // stream started (the same grey comes again a second later).
    int first = -1;
    for (int k = 0; k < int(shown.size()) && shown[std::size_t(k)] <= started; ++k)
        if (k % NumberedPictures::kLevels == NumberedPictures::numberOf(greys[0])) first = k;
    ASSERT_GE(first, 0);
    // Each picture of the file from its grey, one step on from the one
    // before: a step of more than one passes pictures by.
    constexpr std::int64_t kHalfPeriod = 1'000'000'000 / 60;
    int number = first, missing = 0;
    std::size_t last = 0;  // the file's last picture the source's record reaches
    for (std::size_t i = 1; i < greys.size(); ++i) {
        const int step =
            (NumberedPictures::numberOf(greys[i]) - number % NumberedPictures::kLevels + NumberedPictures::kLevels) %
            NumberedPictures::kLevels;
        EXPECT_GT(step, 0) << "picture " << i << " repeats the one before";
        if (number + step >= int(shown.size())) break;
        for (int passed = number + 1; passed < number + step; ++passed)
            if (shown[std::size_t(passed) + 1] - shown[std::size_t(passed)] >= kHalfPeriod) ++missing;
        number += step;
        last = i;
    }
    const int spanned = number - first;
    ASSERT_GE(spanned, 60);
    EXPECT_LE(missing, spanned / 30 + dropped)
        << missing << " of " << spanned << " pictures missing, " << dropped << " skipped";
    // As far apart in the file as on the screen, give or take a read's delay at either end.
    const double onScreen = double(shown[std::size_t(number)] - shown[std::size_t(first)]) / 1e9;
    EXPECT_NEAR(times[last] - times[0], onScreen, 0.1);
}

// Slices in each picture of a track, as the H.264 headers tell.
std::vector<int> slicesPerPicture(const fs::path& file) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ffmpeg"), {"-v", "info", "-nostdin", "-i", QString::fromStdString(file.string()), "-c:v",
                                       "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
    p.waitForFinished(60000);
    std::vector<int> slices;
    for (const QByteArray& line : p.readAll().split('\n')) {
        if (!line.contains("first_mb_in_slice")) continue;
        if (line.trimmed().endsWith("= 0") || slices.empty()) slices.push_back(0);
        ++slices.back();
    }
    return slices;
}

// Pins the calling thread (and the threads it starts) to the first `cores`
// cores it may use while it lives.
class PinnedCores {
public:
    explicit PinnedCores(int cores) {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0, n = 0; c < CPU_SETSIZE && n < cores; ++c)
            if (CPU_ISSET(c, &before_)) CPU_SET(c, &set), ++n;
        sched_setaffinity(0, sizeof set, &set);
    }
    ~PinnedCores() { sched_setaffinity(0, sizeof before_, &before_); }
    static int available() {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }

private:
    cpu_set_t before_{};
};

// A single encoder thread cannot keep a changing 1080p screen at 30
// pictures a second on a busy small machine: each core encodes a slice.
TEST(ScreenRecording, EachCoreEncodesASliceOfThePicture) {
    if (PinnedCores::available() < 2) GTEST_SKIP() << "needs two cores";
    Animation animation;
    PinnedCores two(2);  // the recorder's threads start from here
    LiveTake take;
    ASSERT_TRUE(take.start(firstDisplay()));
    ASSERT_TRUE(waitUntil([&] { return take.recorder->framesWritten() >= 12; }, std::chrono::seconds(30)));
    ASSERT_TRUE(take.stop());
    const std::vector<int> slices = slicesPerPicture(take.screen());
    ASSERT_GE(slices.size(), 10u);
    for (int n : slices) EXPECT_EQ(n, 2);
}

TEST(ScreenRecording, AStillScreenWritesFewFrames) {
    PlainWindow backdrop(QRect(0, 0, 1920, 1080), qRgb(30, 60, 90));
    LiveTake take;
    QElapsedTimer started;
    started.start();
    ASSERT_TRUE(take.start(firstDisplay()));
    QTest::qWait(5000);
    const double ran = since(started);
    const auto session = take.stop();
    ASSERT_TRUE(session);
    const TrackProbe t = probeTrack(take.screen());
    EXPECT_LE(t.frames, int(ran) + 2);  // the first, then one a second
    EXPECT_NEAR(t.duration, session->duration, kFrame + 0.001);
    EXPECT_LE(t.duration, ran + 0.05);
    EXPECT_GE(t.duration, 4.9);
    EXPECT_TRUE(near(frameAt(take.screen(), 4.5).pixel(960, 540), qRgb(30, 60, 90)));
}

TEST(ScreenRecording, APauseIsLeftOut) {
    Animation animation;
    LiveTake take;
    QElapsedTimer started, paused;
    started.start();
    ASSERT_TRUE(take.start(firstDisplay()));
    const double startTook = since(started);
    QTest::qWait(1500);
    take.recorder->pause();
    paused.start();
    QTest::qWait(2000);
    take.recorder->resume();
    const double pause = since(paused);
    QTest::qWait(1500);
    const double ran = since(started);
    const auto session = take.stop();
    ASSERT_TRUE(session);
    EXPECT_GE(pause, 2);
    EXPECT_GE(session->duration, ran - pause - startTook - 0.05);
    EXPECT_LE(session->duration, ran - pause + 0.05);
    const TrackProbe t = probeTrack(take.screen());
    EXPECT_NEAR(t.duration, session->duration, kFrame + 0.001);
    EXPECT_LE(t.frameRate, 31);
}

TEST(ScreenRecording, AHalfCoveredWindowIsRecordedWhole) {
    QImage picture(641, 481, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, x < 320 ? qRgb(220, 40, 40) : qRgb(40, 40, 220));
    PlainWindow recorded(QRect(200, 150, 641, 481), 0, picture);
    PlainWindow cover(QRect(200 + 330, 100, 500, 600), qRgb(250, 250, 250));  // over its blue half
    LiveTake take;
    ASSERT_TRUE(take.start(RecordingSource::window(recorded.id())));
    QTest::qWait(1000);
    const auto session = take.stop();
    ASSERT_TRUE(session) << session.error().description().toStdString();
    EXPECT_EQ(session->screenSize, QSizeF(640, 480));
    const TrackProbe t = probeTrack(take.screen());
    EXPECT_EQ(t.size, QSize(640, 480));
    const QImage frame = frameAt(take.screen(), 0.5);
    ASSERT_EQ(frame.size(), QSize(640, 480));
    EXPECT_TRUE(near(frame.pixel(100, 240), qRgb(220, 40, 40)));
    EXPECT_TRUE(near(frame.pixel(600, 240), qRgb(40, 40, 220)));  // under the cover
    EXPECT_TRUE(near(frame.pixel(400, 20), qRgb(40, 40, 220)));
}

TEST(ScreenRecording, OurPanelsAreLeftOut) {
    PlainWindow red(QRect(0, 0, 1920, 1080), qRgb(255, 0, 0));
    PlainWindow panel(QRect(800, 400, 300, 200), qRgb(0, 255, 0));
    CaptureExclusion::add(panel.id());
    LiveTake take;
    ASSERT_TRUE(take.start(firstDisplay()));
    QTest::qWait(1000);
    EXPECT_TRUE(panel.viewable());  // never unmapped for the recording
    const auto session = take.stop();
    CaptureExclusion::remove(panel.id());
    ASSERT_TRUE(session);
    const QImage frame = frameAt(take.screen(), 0.5);
    frame.save(QString::fromStdString((outputDir() / "recorder-panel-left-out.png").string()));
    EXPECT_TRUE(near(frame.pixel(950, 500), qRgb(255, 0, 0)));
    EXPECT_TRUE(near(frame.pixel(801, 401), qRgb(255, 0, 0)));
    EXPECT_TRUE(near(frame.pixel(100, 100), qRgb(255, 0, 0)));
}

TEST(ScreenRecording, AMovedOrClosedWindowEndsTheTakeKeepingIt) {
    for (bool close : {false, true}) {
        PlainWindow recorded(QRect(300, 200, 400, 300), qRgb(10, 200, 10));
        LiveTake take;
        ASSERT_TRUE(take.start(RecordingSource::window(recorded.id())));
        QTest::qWait(800);
        if (close)
            recorded.destroy();
        else
            recorded.moveBy(2, 0);
        ASSERT_TRUE(waitUntil([&] { return !take.failures.empty(); }));
        EXPECT_EQ(take.failures.front().kind, close ? Kind::windowClosed : Kind::windowMoved);
        EXPECT_TRUE(take.salvagedAtFailure);
        const auto session = take.stop();
        ASSERT_TRUE(session);
        EXPECT_NEAR(probeTrack(take.screen()).duration, session->duration, kFrame + 0.001);
    }
}

TEST(ScreenRecording, UnderAWindowManagerAndACompositor) {
    QProcess manager, compositor;
    for (QProcess* helper : {&manager, &compositor}) helper->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    manager.start(QStringLiteral("openbox"), {});
    compositor.start(QStringLiteral("xcompmgr"), {});
    ASSERT_TRUE(manager.waitForStarted() && compositor.waitForStarted());
    PlainWindow red(QRect(0, 0, 1920, 1080), qRgb(255, 0, 0));
    PlainWindow framed(QRect(300, 200, 500, 400), qRgb(20, 160, 20), {}, true);
    ASSERT_TRUE(waitUntil([&] { return framed.framed(); })) << "openbox did not frame the window";
    QTest::qWait(500);  // placed and drawn
    {
        // A window is its frame, decorations included.
        LiveTake take;
        ASSERT_TRUE(take.start(RecordingSource::window(framed.id())));
        QTest::qWait(800);
        const auto session = take.stop();
        ASSERT_TRUE(session) << session.error().description().toStdString();
        const QSize size = probeTrack(take.screen()).size;
        EXPECT_GE(size.width(), 500);
        EXPECT_GT(size.height(), 400);  // the title bar
        const QImage frame = frameAt(take.screen(), 0.3);
        frame.save(QString::fromStdString((outputDir() / "recorder-framed-window.png").string()));
        EXPECT_TRUE(near(frame.pixel(size.width() / 2, size.height() - 100), qRgb(20, 160, 20)));
    }
    {
        // Composited, our panel is still left out.
        PlainWindow panel(QRect(1200, 600, 300, 200), qRgb(0, 0, 255));
        CaptureExclusion::add(panel.id());
        LiveTake take;
        ASSERT_TRUE(take.start(firstDisplay()));
        QTest::qWait(800);
        const auto session = take.stop();
        CaptureExclusion::remove(panel.id());
        ASSERT_TRUE(session);
        const QImage frame = frameAt(take.screen(), 0.3);
        EXPECT_TRUE(near(frame.pixel(1350, 700), qRgb(255, 0, 0)));
    }
    manager.kill();
    compositor.kill();
    manager.waitForFinished();
    compositor.waitForFinished();
}

TEST(ScreenRecording, ClicksButNotWheelNotches) {
    PlainWindow backdrop(QRect(0, 0, 1920, 1080), qRgb(30, 60, 90));
    LiveTake take;
    ASSERT_TRUE(take.start(firstDisplay()));
    xdotool({QStringLiteral("mousemove"), QStringLiteral("480"), QStringLiteral("270")});
    QTest::qWait(300);
    xdotool({QStringLiteral("click"), QStringLiteral("4")});  // a wheel notch
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("1440"), QStringLiteral("810")});
    xdotool({QStringLiteral("click"), QStringLiteral("3")});
    QTest::qWait(300);
    const auto session = take.stop();
    ASSERT_TRUE(session);
    std::vector<QPointF> clicks;
    for (const CursorSample& s : session->cursor)
        if (s.isClick) clicks.push_back(s.position);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_NEAR(clicks[0].x(), 0.25, 0.01);
    EXPECT_NEAR(clicks[0].y(), 0.25, 0.01);
    EXPECT_NEAR(clicks[1].x(), 0.75, 0.01);
    EXPECT_NEAR(clicks[1].y(), 0.75, 0.01);
}

// A program moving the pointer (XWarpPointer, as remote-desktop tools and
// xdotool's kin do) sends no input event; each place still shows.
TEST(ScreenRecording, WarpsOfThePointerAreSampled) {
    PlainWindow backdrop(QRect(0, 0, 1920, 1080), qRgb(30, 60, 90));
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
    const auto warp = [&](QPoint to) {
        XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, to.x(), to.y());
        XSync(dpy, False);
    };
    warp({960, 540});
    LiveTake take;
    ASSERT_TRUE(take.start(firstDisplay()));
    const QPoint places[] = {{192, 108}, {1728, 108}, {1728, 972}, {192, 972}};
    for (const QPoint& p : places) {
        warp(p);
        const QPointF at(p.x() / 1920.0, p.y() / 1080.0);
        EXPECT_TRUE(waitUntil([&] {
            const QList<CursorSample> cursor = take.recorder->cursor();
            return !cursor.isEmpty() && cursor.back().position == at;
        })) << "the warp to " << p.x() << "," << p.y() << " was not sampled";
    }
    const auto session = take.stop();
    XCloseDisplay(dpy);
    ASSERT_TRUE(session);
    for (const QPoint& p : places) {
        const QPointF at(p.x() / 1920.0, p.y() / 1080.0);
        EXPECT_TRUE(std::any_of(session->cursor.begin(), session->cursor.end(),
                                [&](const CursorSample& s) { return s.position == at && !s.isClick; }))
            << p.x() << "," << p.y() << " is not in the session";
    }
}

// What this process holds for recording: threads named after the recorder's
// work queue (its stream, encoders and their helpers inherit the name) and
// System V shared-memory segments mapped in.
struct Held {
    int threads = 0;
    int segments = 0;
    bool operator==(const Held&) const = default;
};

Held held() {
    Held h;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec))
        if (readFile(task.path() / "comm").starts_with("pelmar.recordin")) ++h.threads;
    std::istringstream maps(readFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);)
        if (line.find("/SYSV") != std::string::npos) ++h.segments;
    return h;
}

std::ostream& operator<<(std::ostream& out, const Held& h) {
    return out << h.threads << " recorder threads, " << h.segments << " shared segments";
}

TEST(ScreenRecording, TakesLeaveNoThreadsOrSegmentsBehind) {
    Animation animation;
    PlainWindow window(QRect(300, 200, 400, 300), qRgb(10, 200, 10));
    const Held before = held();
    for (int i = 0; i < 3; ++i) {
        // One recorder a take, as the flow has it: stopped, then failed
        // (the recorded window closed), then stopped again.
        const bool fails = i == 1;
        std::optional<PlainWindow> closing;
        if (fails) closing.emplace(QRect(800, 200, 400, 300), qRgb(200, 10, 10));
        LiveTake take;
        ASSERT_TRUE(take.start(fails ? RecordingSource::window(closing->id()) : firstDisplay()));
        EXPECT_GT(held().segments, before.segments) << "the stream reads through shared memory";
        QTest::qWait(700);
        if (fails) {
            closing.reset();
            ASSERT_TRUE(waitUntil([&] { return !take.failures.empty(); }));
        }
        ASSERT_TRUE(take.stop());
    }
    EXPECT_TRUE(waitUntil([&] { return held() == before; }, std::chrono::seconds(30)))
        << "before: " << before << "; after three takes: " << held();
}

TEST(ScreenRecording, ARemovedMonitorEndsTheTakeKeepingIt) {
    ASSERT_EQ(run(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("PELMAR-LEFT"),
                                            QStringLiteral("960/254x1080/286+0+0"), QStringLiteral("none")}),
              QString());
    RecorderServices services = RecorderServices::system();
    services.screens = [] {
        ScreenInfo left;
        left.name = QStringLiteral("PELMAR-LEFT");
        left.number = 77;
        left.geometry = QRect(0, 0, 960, 1080);
        return std::vector<ScreenInfo>{left};
    };
    LiveTake take(services);
    ASSERT_TRUE(take.start(RecordingSource::display(77)));
    QTest::qWait(800);
    run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("PELMAR-LEFT")});
    ASSERT_TRUE(waitUntil([&] { return !take.failures.empty(); }));
    EXPECT_EQ(take.failures.front().kind, Kind::captureStopped);
    EXPECT_TRUE(take.salvagedAtFailure);
    const auto session = take.stop();
    ASSERT_TRUE(session);
    EXPECT_EQ(probeTrack(take.screen()).size, QSize(960, 1080));
}

}  // namespace
}  // namespace pelmar::test
