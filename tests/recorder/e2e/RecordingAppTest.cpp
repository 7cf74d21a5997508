// Recording from the tray application: the shortcut opens the set-up pill,
// Record runs the countdown and the take with its bar, and stopping opens
// the record card; a take cut short by kill -9 or by a file that may not
// grow is kept.
#include "recorder/e2e/TrayApp.h"

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test follows the take by the files in its package directory: the directory appears, then
// ".journal.json", then "session.json", and at last the journal goes. Each step is waited for
// before the next, so a slow machine delays the test but does not fail it early.
TEST_F(RecordingApp, TheShortcutStartsAndFinishesATake) {
    // Declared before the app, so destroyed after it: the screen keeps changing until the program
    // is gone.
    Animation animation;
    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    ASSERT_TRUE(startTake()) << "no set-up pill";
    ASSERT_TRUE(waitUntil([&] { return onePackage().has_value(); }, 30s)) << "no package";
    const fs::path package = *onePackage();
    // The take runs once its journal is written (a loaded machine starts it late).
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / ".journal.json"); }, 30s));
    QTest::qWait(2000);
    toggle();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / "session.json"); }, 60s)) << "the take did not finish";
    // The journal goes once "session.json" is in place.
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(package / ".journal.json"); }, 10s));
    // The whole listing is compared, so a left-over temporary file fails the test just as a
    // missing track would.
    EXPECT_EQ(entryNames(package), (std::vector<std::string>{"screen.mov", "session.json"}));
    const RecordingSession s = session(package);
    // stem() drops the package's extension, so the session holds the bare folder name.
    EXPECT_EQ(s.folderName.toStdString(), package.stem().string());
    EXPECT_GT(s.duration, 1);
    const TrackProbe t = probeTrack(package / "screen.mov");
    EXPECT_EQ(t.codec, QStringLiteral("h264"));
    // The length the session states must match the track's own to within 50 ms.
    EXPECT_NEAR(t.duration, s.duration, 0.05);
    EXPECT_TRUE(plays(package / "screen.mov"));
}

// No stop is sent here: ending the program has to finish the take. There is no Animation either,
// so the track must play though nothing paints the screen.
TEST_F(RecordingApp, SigtermFinishesATakeBeforeTheProgramEnds) {
    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    ASSERT_TRUE(startTake()) << "no set-up pill";
    ASSERT_TRUE(waitUntil([&] { return onePackage().has_value(); }, 30s)) << "no package";
    const fs::path package = *onePackage();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / ".journal.json"); }, 30s));
    QTest::qWait(1500);
    EXPECT_TRUE(app.terminate());
    // Checked once, without waiting: the session must be in place and the journal gone by the time
    // terminate() has returned.
    EXPECT_TRUE(fs::exists(package / "session.json"));
    EXPECT_FALSE(fs::exists(package / ".journal.json"));
    EXPECT_TRUE(plays(package / "screen.mov"));
}

// The first run is killed in mid-take and a second one, on the same bus and home, has to finish
// the package. `package` and `longest` live outside the inner block because the checks after the
// restart need them.
TEST_F(RecordingApp, ATakeCutByKillIsFinishedAtTheNextStart) {
    fs::path package;
    QElapsedTimer recorded;
    double longest = 0;  // the take cannot be longer than from the shortcut to the kill
    {
        // The block ends this run's object before the second is made, so the two never overlap.
        TrayRun app(bus.address());
        ASSERT_TRUE(app.ready()) << "start-up did not finish";
        // Started before the pill opens, so the time includes set-up and countdown. That makes it
        // a loose but certain upper bound for the take.
        recorded.start();
        ASSERT_TRUE(startTake()) << "no set-up pill";
        ASSERT_TRUE(waitUntil([&] { return onePackage().has_value(); }, 30s)) << "no package";
        package = *onePackage();
        ASSERT_TRUE(waitUntil([&] { return fs::exists(package / ".journal.json"); }, 30s));
        // Long enough for two whole fragments also when the take starts late.
        QTest::qWait(5000);
        app.kill();
        // Read after the kill, so that nothing recorded can fall outside the bound.
        longest = double(recorded.nsecsElapsed()) / 1e9;
    }
    // Shows that the kill really left the take unfinished; otherwise the "session.json" found
    // later would prove nothing about recovery.
    EXPECT_FALSE(fs::exists(package / "session.json"));

    // Nothing is pressed in this run: starting the program must be enough to recover the package.
    TrayRun again(bus.address());
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / "session.json"); }, 60s))
        << "not recovered: " << again.standardError().toStdString() << " in " << ::testing::PrintToString(entryNames(package));
    EXPECT_TRUE(waitUntil([&] { return again.standardError().contains(QStringLiteral("pelmar: recovered recording ") +
                                                                       QString::fromStdString(package.stem().string())); },
                          10s))
        << again.standardError().toStdString();
    EXPECT_FALSE(fs::exists(package / ".journal.json"));
    const RecordingSession s = session(package);
    EXPECT_GE(s.duration, 1.9);  // fragments of a second: up to the last whole one
    EXPECT_LE(s.duration, longest);
    EXPECT_NEAR(probeTrack(package / "screen.mov").duration, s.duration, 0.05);
    // Recovery may end the take earlier than the kill did, so the cursor samples must not run on
    // past the shortened duration.
    for (const CursorSample& c : s.cursor) EXPECT_LE(c.time, s.duration);
    EXPECT_TRUE(plays(package / "screen.mov"));
}

// The take is never stopped by the test. The write that fails at the size limit has to end it, and
// what was written before must still make a whole package.
TEST_F(RecordingApp, ADiskFillingMidTakeLeavesAPackageThatPlays) {
    Animation animation;
    // A file may not grow past 300 kB: the screen track reaches that within
    // seconds, everything else the program writes stays far below it.
    TrayRun app(bus.address(), 300'000);
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    ASSERT_TRUE(startTake()) << "no set-up pill";
    ASSERT_TRUE(waitUntil([&] { return onePackage().has_value(); }, 30s)) << "no package";
    const fs::path package = *onePackage();
    // Up to two minutes, since this wait covers both filling the file and the salvage.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / "session.json"); }, 120s)) << "not salvaged";
    EXPECT_TRUE(waitUntil([] { return windowNamed(QStringLiteral("pelmar")).has_value(); }, 30s))
        << "no \"Recording stopped\" alert";
    const RecordingSession s = session(package);
    EXPECT_GT(s.duration, 0.5);
    // The salvaged track has to fit under the same limit, so finishing it cannot rely on growing
    // the file.
    EXPECT_LE(fs::file_size(package / "screen.mov"), 300'000u);
    EXPECT_NEAR(probeTrack(package / "screen.mov").duration, s.duration, 0.05);
    EXPECT_TRUE(plays(package / "screen.mov"));
}

// One picture of a track at `seconds`, decoded by ffmpeg.
QImage frameAt(const fs::path& track, double seconds) {
    // Two levels up from the track is the folder that holds the package: for "a/b/screen.mov" the
    // picture goes to "a/frame.png". The package itself gains no extra entry.
    const QString out = QString::fromStdString((track.parent_path().parent_path() / "frame.png").string());
    // With -ss before -i ffmpeg seeks in the input rather than decoding all that comes before. -y
    // lets it overwrite a file of that name without asking.
    run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-ss"),
                                   QString::number(seconds), QStringLiteral("-i"), QString::fromStdString(track.string()),
                                   QStringLiteral("-frames:v"), QStringLiteral("1"), out});
    // Loaded before the file is removed. If ffmpeg wrote nothing the image is null, which callers
    // must check before reading pixels.
    QImage image(out);
    QFile::remove(out);
    // A copy stays in the output directory for looking at after a failure; each call replaces the
    // one before.
    if (!image.isNull()) image.save(QString::fromStdString((outputDir() / "recording-frame.png").string()));
    return image;
}

// Whether two pixels are the same colour, give or take the encoder.
bool alike(QRgb a, QRgb b) {
    // Each channel must differ by less than 24: reds of 100 and 123 are alike, 100 and 124 are
    // not. Alpha is not compared.
    return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24 && std::abs(qBlue(a) - qBlue(b)) < 24;
}

TEST_F(RecordingApp, EscapeClosesThePillAndRecordsNothing) {
    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    const std::optional<QRect> pill = openPill();
    ASSERT_TRUE(pill) << "no set-up pill";
    // The bottom centre of the screen (no panel takes room here).
    EXPECT_NEAR(pill->center().x(), 960, 2);
    // y + height is the edge just past the last row. QRect::bottom() would give 1079 for a pill
    // that touches the screen's lower edge.
    EXPECT_EQ(pill->y() + pill->height(), 1080);
    key(QStringLiteral("Escape"));
    EXPECT_TRUE(gone(QStringLiteral("Record"))) << "Escape did not close the pill";
    // That nothing happens cannot be waited for, so a take started by mistake gets a second to
    // create its package.
    QTest::qWait(1000);
    EXPECT_TRUE(packages().empty());
}

// The duration is held between two bounds measured from outside, since the moments at which the
// program starts and ends the take cannot be seen exactly. The later part looks into the picture
// for traces of the bar.
TEST_F(RecordingApp, RecordPauseMuteAndStopToTheCard) {
    SoundServer sound;
    ASSERT_TRUE(sound.ready()) << "no PulseAudio";
    // Stored before the program starts, so that the set-up finds the microphone already chosen.
    ASSERT_TRUE(Defaults(home / ".config/pelmar/defaults.json").set(QStringLiteral("recordMicrophoneID"), QStringLiteral("mic")));
    Animation animation;
    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    ASSERT_TRUE(startTake()) << "no set-up pill";
    const std::optional<QRect> countdown = waitWindow(QStringLiteral("Countdown"), 10s);
    ASSERT_TRUE(countdown) << "no countdown";
    EXPECT_EQ(*countdown, QRect(0, 0, 1920, 1080)) << "the countdown covers the screen";
    EXPECT_TRUE(gone(QStringLiteral("Record"))) << "the pill stayed";
    // The take starts after the bar shows and before its journal is written.
    ASSERT_TRUE(waitUntil([] { return windowNamed(QStringLiteral("Recording bar")).has_value(); }, 30s));
    // Started at the first sight of the bar, before the take begins, so it can only overstate the
    // take's length. It serves the upper bound.
    QElapsedTimer sinceBar;
    sinceBar.start();
    const std::optional<QRect> bar = waitWindow(QStringLiteral("Recording bar"));
    ASSERT_TRUE(bar) << "no recording bar";
    ASSERT_TRUE(waitUntil([&] { return onePackage().has_value(); }, 30s)) << "no package";
    const fs::path package = *onePackage();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / ".journal.json"); }, 30s));
    QElapsedTimer take;
    // Started once the journal exists, when the take is already running, so it can only understate
    // the length. It serves the lower bound.
    take.start();
    QTest::qWait(1500);
    // `bar` is measured once and used for every click, so the bar must stay where it is during the
    // take.
    click(barPause(*bar));
    QElapsedTimer pause;
    pause.start();
    QTest::qWait(2000);
    click(barPause(*bar));  // resume
    const double paused = double(pause.nsecsElapsed()) / 1e9;
    click(barMute(*bar));
    QTest::qWait(1500);
    click(barStop(*bar));
    // For example, 1.5 s, a 2 s pause and 1.5 s give 5 s less 2 s, so about 3 s.
    const double shortest = double(take.nsecsElapsed()) / 1e9 - paused;
    // The take ends when the program takes the click, on a busy machine well
    // after it was sent; the bar goes at that moment.
    ASSERT_TRUE(gone(QStringLiteral("Recording bar"), 30s)) << "the bar stayed";
    // Read once the bar has gone, so a late reaction to the click is counted. If the bar showed
    // 0.5 s before the journal, this is about 3.5 s, and a take that kept its 2 s pause would be
    // about 5 s, beyond the 4 s allowed.
    const double longest = double(sinceBar.nsecsElapsed()) / 1e9 - paused;
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / "session.json"); }, 60s)) << "the take did not finish";
    EXPECT_TRUE(waitWindow(QStringLiteral("Recording"), 30s)) << "no record card";
    EXPECT_FALSE(windowNamed(QStringLiteral("Recording bar")));

    const RecordingSession s = session(package);
    // The take less the pause.
    EXPECT_GT(s.duration, shortest - 0.7);
    EXPECT_LT(s.duration, longest + 0.5) << "the pause is not left out";
    // The microphone was muted for the last part, yet its track must still be named and present.
    EXPECT_EQ(s.micFileName, QStringLiteral("mic.m4a"));
    EXPECT_TRUE(fs::exists(package / "mic.m4a"));
    EXPECT_TRUE(plays(package / "screen.mov"));
    // The bar is never in the picture: where its red stop button, its dark
    // glass and its clock stood, the animation shows one colour.
    const QImage frame = frameAt(package / "screen.mov", s.duration / 2);
    ASSERT_FALSE(frame.isNull());
    // The animation's colour at this moment is unknown, so the pixel at the stop button is the
    // reference for the others. They lie far from the 16 x 16 corner that the animation paints
    // separately, so one fill covers them all.
    const QPoint stop = barStop(*bar);
    for (const QPoint& at : {QPoint(bar->x() + 60, stop.y()), QPoint(bar->x() + 110, stop.y()), stop - QPoint(0, 14)})
        EXPECT_TRUE(alike(frame.pixel(at), frame.pixel(stop))) << at.x() << ", " << at.y();
}

// The test picks a window of known size and place, then moves it, which must end the take with an
// alert first and the card after it.
TEST_F(RecordingApp, WindowModeRecordsThePickedWindowUntilItMoves) {
    ASSERT_TRUE(Defaults(home / ".config/pelmar/defaults.json").set(QStringLiteral("recordMode"), QStringLiteral("window")));
    QProcess player;
    player.start(QStringLiteral("ffplay"),
                 {QStringLiteral("-loglevel"), QStringLiteral("quiet"), QStringLiteral("-an"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=640x360:rate=30"),
                  QStringLiteral("-window_title"), QStringLiteral("target"), QStringLiteral("-left"), QStringLiteral("300"),
                  QStringLiteral("-top"), QStringLiteral("200"), QStringLiteral("-noborder")});
    ASSERT_TRUE(player.waitForStarted());
    QString target;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Empty until the window is visible, which keeps the wait going. Only the first line
            // is kept, as one id is needed for windowmove later.
            target = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--name"), QStringLiteral("^target$")})
                         .section(u'\n', 0, 0);
            return !target.isEmpty();
        },
        30s))
        << "no ffplay window";

    TrayRun app(bus.address());
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    const std::optional<QRect> pill = openPill();
    ASSERT_TRUE(pill) << "no set-up pill";
    click(recordButton(*pill));
    ASSERT_TRUE(waitWindow(QStringLiteral("Choose a window"), 15s)) << "no window picker";
    // The first picker is only cancelled, to show that Escape closes the picker and leaves the
    // pill ready for another try.
    key(QStringLiteral("Escape"));
    EXPECT_TRUE(gone(QStringLiteral("Choose a window"))) << "Escape did not close the picker";
    EXPECT_TRUE(windowNamed(QStringLiteral("Record"))) << "the pill went with the picker";

    click(recordButton(*pill));
    ASSERT_TRUE(waitWindow(QStringLiteral("Choose a window"), 15s)) << "no window picker";
    // The pointer is brought over the target and given time before the click, so the picker sees
    // it move there first.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("350")});
    QTest::qWait(300);
    // The centre of the target: 300 + 640 / 2 = 620 and 200 + 360 / 2 = 380.
    click({620, 380});
    ASSERT_TRUE(gone(QStringLiteral("Choose a window"))) << "the click picked nothing";
    ASSERT_TRUE(waitWindow(QStringLiteral("Recording bar"))) << "no recording bar";
    ASSERT_TRUE(waitUntil([&] { return onePackage().has_value(); }, 30s)) << "no package";
    const fs::path package = *onePackage();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / ".journal.json"); }, 30s));
    QTest::qWait(2000);
    // The move is what ends the take; no stop button is clicked.
    xdotool({QStringLiteral("windowmove"), target, QStringLiteral("500"), QStringLiteral("300")});
    ASSERT_TRUE(waitWindow(QStringLiteral("pelmar"), 30s)) << "no \"Recording stopped\" alert";
    // A finished "session.json" is allowed at this point. Only together with an open card does it
    // mean that the card did not wait for the alert.
    EXPECT_FALSE(fs::exists(package / "session.json") && windowNamed(QStringLiteral("Recording")))
        << "the card came before the alert";
    ASSERT_TRUE(dismissAlert());
    EXPECT_TRUE(waitWindow(QStringLiteral("Recording"), 30s)) << "no card for the salvaged take";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / "session.json"); }, 60s));
    // The track has the window's size, not the screen's 1920 x 1080.
    EXPECT_EQ(probeTrack(package / "screen.mov").size, QSize(640, 360));
    player.kill();
    player.waitForFinished();
}

// The camera fails by itself during the take. The test then expects the alert, the card after it,
// and a package that keeps both the screen and the camera track.
TEST_F(RecordingApp, ACameraGoneMidTakeStopsItAndShowsTheSalvagedCard) {
    Defaults store(home / ".config/pelmar/defaults.json");
    ASSERT_TRUE(store.set(QStringLiteral("recordCameraOn"), true));
    ASSERT_TRUE(store.set(QStringLiteral("recordCameraID"), QStringLiteral("test:testsrc2")));
    // Counted from the bubble's opening at set-up: past the countdown.
    qputenv("PELMAR_TEST_CAMERA", "gone-after:9");
    Animation animation;
    TrayRun app(bus.address());
    // The variable only has to stand while the program is started. Clearing it at once keeps it
    // from programs that later tests start.
    qunsetenv("PELMAR_TEST_CAMERA");
    ASSERT_TRUE(app.ready()) << "start-up did not finish";
    ASSERT_TRUE(startTake()) << "no set-up pill";
    ASSERT_TRUE(waitWindow(QStringLiteral("Recording bar"))) << "no recording bar";
    ASSERT_TRUE(waitUntil([&] { return onePackage().has_value(); }, 30s)) << "no package";
    const fs::path package = *onePackage();
    ASSERT_TRUE(waitWindow(QStringLiteral("pelmar"), 40s)) << "no \"Recording stopped\" alert";
    // The streamed lambda runs only if the assertion fails, and lists the windows open at that
    // moment.
    ASSERT_TRUE(dismissAlert()) << [] {
        std::string names;
        for (const Window& w : pelmarWindows()) names += w.name.toStdString() + "; ";
        return names;
    }();
    EXPECT_TRUE(waitWindow(QStringLiteral("Recording"), 30s)) << "no card for the salvaged take";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(package / "session.json"); }, 60s));
    const RecordingSession s = session(package);
    EXPECT_EQ(s.cameraFileName, QStringLiteral("camera.mov"));
    // The camera's track must keep what was recorded before the camera went, not merely exist.
    EXPECT_GT(probeTrack(package / "camera.mov").duration, 0.5);
    EXPECT_NEAR(probeTrack(package / "screen.mov").duration, s.duration, 0.1);
    // The bubble stood in the lower right: the camera's coloured bars are
    // not in the picture there, only the animation's one colour.
    const QImage frame = frameAt(package / "screen.mov", s.duration / 2);
    ASSERT_FALSE(frame.isNull());
    // This comes to (1778, 870). The four points lie 70 pixels to each side of it and are compared
    // with it, not with a fixed colour, since the animation's colour at that moment is unknown.
    const QPoint centre(1920 - 28 - 114, 1080 - 96 - 114);
    for (const QPoint& at : {centre + QPoint(-70, 0), centre + QPoint(70, 0), centre + QPoint(0, -70), centre + QPoint(0, 70)})
        EXPECT_TRUE(alike(frame.pixel(at), frame.pixel(centre))) << at.x() << ", " << at.y();
}

}  // namespace
}  // namespace pelmar::test
