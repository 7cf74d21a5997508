// Microphone and camera for real: a private PulseAudio server with a 440 Hz
// source "mic", and the test camera; the package read back with ffprobe.
#include "platform/core/Defaults.h"
#include "recorder/CameraPreviewBubble.h"
#include "recorder/MicLevelMeter.h"
#include "recorder/MicMeter.h"
#include "recorder/MovieProbe.h"
#include "recorder/PulseMicrophones.h"
#include "recorder/RecordPillModel.h"
#include "recorder/ScreenRecorder.h"
#include "support/SoundServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <atomic>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using Kind = RecorderError::Kind;

// The loudness of a stretch of a track, from ffmpeg's volumedetect.
double meanVolume(const fs::path& file, double from, double length) {
    QProcess p;
    // volumedetect writes its summary to the log on stderr at info level, so both channels are
    // read as one and the verbosity may not be lowered.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("ffmpeg", {"-v", "info", "-nostats", "-ss", QString::number(from), "-t", QString::number(length), "-i",
                       QString::fromStdString(file.string()), "-af", "volumedetect", "-f", "null", "-"});
    p.waitForFinished(60000);
    static const QRegularExpression mean(QStringLiteral("mean_volume: (-?[0-9.]+|-inf) dB"));
    const auto m = mean.match(QString::fromUtf8(p.readAll()));
    // With no summary in the output the result is 0 dB, full scale, so a track that could not be
    // read does not pass for a muted one.
    if (!m.hasMatch()) return 0;
    // Digital silence is printed as -inf; the finite -200 given for it lies well below the -80
    // that the muted stretch is held to.
    return m.captured(1) == QLatin1String("-inf") ? -200 : m.captured(1).toDouble();
}

// The strongest frequency of a second of a sound track, by counting zero crossings.
double pitch(const fs::path& file, double from) {
    QProcess p;
    // Decoded to raw mono 16-bit samples at 48 kHz on stdout; the channels stay apart here, since
    // a log line mixed in would be read as sound.
    p.start("ffmpeg", {"-v", "error", "-ss", QString::number(from), "-t", "1", "-i",
                       QString::fromStdString(file.string()), "-f", "s16le", "-ac", "1", "-ar", "48000", "-"});
    p.waitForFinished(60000);
    const QByteArray bytes = p.readAllStandardOutput();
    const auto* s = reinterpret_cast<const std::int16_t*>(bytes.constData());
    // Two bytes a sample: a full second is 96000 bytes, 48000 samples.
    const qsizetype n = bytes.size() / 2;
    int crossings = 0;
    // A sample of 0 counts as positive, so a wave passing exactly through zero is still counted
    // once for each change of sign.
    for (qsizetype i = 1; i < n; ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
    // A sine crosses zero twice a period, so 880 crossings in 48000 samples give 880 / 2 / 1 s =
    // 440 Hz. Dividing by the length really decoded keeps the figure right when less than a second
    // came back; an empty track gives 0.
    return n > 0 ? crossings / 2.0 / (double(n) / 48000) : 0;
}

// Gives each test its own home, sound server and microphone list, and makes that list the one the
// recorder's code finds through Microphones. A test that installs another list has to put this one
// back before its own goes out of scope.
class Devices : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test's body, though TearDown still runs.
        ASSERT_TRUE(sound.ready()) << "the private sound server did not start";
        qputenv("PELMAR_TEST_CAMERA", "1");
        Microphones::install(&microphones);
    }
    void TearDown() override {
        // The installed pointer is to a member of this fixture, so it is withdrawn before the
        // members are destroyed.
        Microphones::install(nullptr);
        qunsetenv("PELMAR_TEST_CAMERA");
    }

    // One take; `during` runs while it records.
    struct Take {
        // Starts out as an error, so a take whose start or stop never answers reads as failed, not
        // as an empty session.
        std::expected<RecordingSession, RecorderError> session = std::unexpected(RecorderError::of(Kind::notRecording));
        std::vector<RecorderError> failures;
        fs::path package;
        // Whether session.json was already in the package at the moment the failure was told,
        // which shows that the take is saved before anyone hears of its end.
        bool salvagedAtFailure = false;
    };
    // Runs the asynchronous start and stop as one blocking call. The checks are EXPECT and not
    // ASSERT, because a fatal assertion cannot be used in a function that returns a value; the
    // early return does that work instead.
    Take record(const RecordingOptions& options, const std::function<void(SCScreenRecorder&)>& during) {
        Take take;
        SCScreenRecorder recorder;
        recorder.onFailure = [&](const RecorderError& e) {
            take.failures.push_back(e);
            take.salvagedAtFailure = fs::exists(take.package / "session.json");
        };
        // The outer optional tells whether an answer has come, the expected inside it what the
        // answer was.
        std::optional<std::expected<void, RecorderError>> started;
        recorder.start(options, [&](auto r) { started = r; });
        EXPECT_TRUE(waitUntil([&] { return started.has_value(); }, std::chrono::seconds(30)));
        if (!started || !*started) {
            if (started) take.session = std::unexpected(started->error());
            return take;
        }
        // Set before `during` runs, because the failure callback looks for session.json under this
        // path.
        take.package = *recorder.packageFolder();
        during(recorder);
        std::optional<std::expected<RecordingSession, RecorderError>> stopped;
        // Also called when the take has ended by itself: the tests of a lost device get the
        // session that was kept through this answer.
        recorder.stop([&](auto r) { stopped = r; });
        EXPECT_TRUE(waitUntil([&] { return stopped.has_value(); }, std::chrono::seconds(30)));
        if (stopped) take.session = *stopped;
        return take;
    }
    static RecordingOptions options(bool mic, bool camera) {
        RecordingOptions o;
        const std::vector<ScreenInfo> screens = Screens::shared().all();
        // With no screen, or one without a number, display 0 is asked for.
        o.source = RecordingSource::display(screens.empty() || !screens[0].number ? 0 : *screens[0].number);
        if (mic) o.microphoneID = QStringLiteral("mic");
        if (camera) o.cameraID = QString::fromLatin1(TestCamera::id);
        return o;
    }

    // The order matters: members are destroyed from the last to the first, so the microphone list
    // goes before the server it listens to.
    TempHome home;
    SoundServer sound;
    PulseMicrophones microphones;
};

TEST_F(Devices, MicrophonesAreTheSourcesLessMonitors) {
    int changes = 0;
    auto watch = microphones.watch([&] { ++changes; });
    // The list comes from the server a moment later, told as a change.
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    const std::vector<CaptureDevice> list = microphones.list();
    ASSERT_EQ(list.size(), 1u) << "the null output's monitor is not a microphone";
    EXPECT_EQ(list[0].id, QStringLiteral("mic"));
    EXPECT_FALSE(list[0].isBluetooth);
    EXPECT_EQ(microphones.systemDefault(), list[0]);
    EXPECT_TRUE(microphones.allowed());
    ASSERT_TRUE(sound.pactl({"load-module", "module-sine-source", "source_name=second", "frequency=880"}));
    // The exact count is part of the wait: the new source must be told once, and a second
    // announcement would take the count past 2 and let the wait run out.
    ASSERT_TRUE(waitUntil([&] { return changes == 2 && microphones.list().size() == 2; }));
    EXPECT_EQ(RecordDevices::resolve(QStringLiteral("second"), microphones.list(), microphones.systemDefault())->id,
              QStringLiteral("second"));
    // A source recorded, its volume changed, then let go: its list and
    // the default stay, so nothing is told.
    {
        MicLevelMeter meter([](float) {});
        meter.start(QStringLiteral("mic"), {});
        // A line in this list means the meter's stream is attached, so the volume below is changed
        // while the source is really being recorded. A failed pactl reads as an empty list and is
        // tried again.
        ASSERT_TRUE(waitUntil([&] { return sound.pactl({"list", "short", "source-outputs"}).value_or("") != ""; }));
        ASSERT_TRUE(sound.pactl({"set-source-volume", "mic", "50%"}));
        bool stopped = false;
        meter.stop([&] { stopped = true; });
        // Waited for inside the block, since the callback writes to a local of it.
        ASSERT_TRUE(waitUntil([&] { return stopped; }));
    }
    // The default changed is told; the server answers in order, so this
    // comes after anything the recording above made it say.
    ASSERT_TRUE(sound.pactl({"set-default-source", "second"}));
    ASSERT_TRUE(waitUntil([&] { return microphones.systemDefault() && microphones.systemDefault()->id == "second"; }));
    // One for the first list, one for the second source, one for the new default; the recording
    // and the volume change added none.
    EXPECT_EQ(changes, 3);
}

TEST_F(Devices, CamerasAreCaptureNodesAndTheTestCamera) {
    V4l2Cameras cameras;
    const std::vector<CaptureDevice> list = cameras.list();
    ASSERT_FALSE(list.empty());
    // The test camera is listed last, after whatever real cameras the machine has; with none of
    // those it is the first as well, and so the default.
    EXPECT_EQ(list.back(), (CaptureDevice{QStringLiteral("test:testsrc2"), QStringLiteral("Test camera"), false}));
    EXPECT_EQ(cameras.systemDefault(), list.front());
    EXPECT_TRUE(cameras.allowed());
    // Only listed cameras open: a stored text never reaches FFmpeg as a name.
    for (const char* stored : {"/etc/passwd", "lavfi:testsrc", "../../dev/zero", "test:testsrc2 "}) {
        // The last of the texts differs from the real id by one trailing space: the match is
        // exact, with no trimming.
        EXPECT_FALSE(V4l2Cameras::nodeOf(QString::fromLatin1(stored))) << stored;
        const auto watched = CameraFeeds::shared().subscribe(QString::fromLatin1(stored), {}, {});
        ASSERT_FALSE(watched) << stored;
        EXPECT_EQ(watched.error(), RecorderError::deviceUnavailable(QStringLiteral("camera"))) << stored;
    }
    // The same object is asked again, so this also shows that the list is made anew on each call
    // and not remembered.
    qunsetenv("PELMAR_TEST_CAMERA");
    for (const CaptureDevice& d : cameras.list()) EXPECT_NE(d.id, QStringLiteral("test:testsrc2"));
}

TEST_F(Devices, ATakeWithMicrophoneAndCamera) {
    // What the camera itself gives meanwhile (its capture is shared): 30
    // pictures a second on an idle machine, fewer when the test camera
    // starves on a loaded one. The recorder takes every one, but for those
    // it drops, and counts, while its encoder is behind (a loaded machine):
    // it must keep the rate of those it takes.
    std::atomic<bool> counting = false;
    // Atomic, so that the camera's callback may come on another thread than the test's.
    std::atomic<int> given = 0;
    auto watch = CameraFeeds::shared().subscribe(QString::fromLatin1(TestCamera::id),
                                                 [&](std::shared_ptr<const CameraFrame>, MediaTime) {
                                                     if (counting) ++given;
                                                 },
                                                 {});
    ASSERT_TRUE(watch);
    double givenRate = 0, keptShare = 1;
    std::int64_t taken = 0;
    const Take take = record(options(true, true), [&](SCScreenRecorder& r) {
        const TrackWriter::Counts before = r.cameraCounts();
        QElapsedTimer t;
        t.start();
        counting = true;
        QTest::qWait(6000);
        counting = false;
        // Divided by the time measured, not by 6, because qWait may return late.
        givenRate = given / (double(t.nsecsElapsed()) / 1e9);
        const TrackWriter::Counts after = r.cameraCounts();
        // Differences of two snapshots, which leave out the pictures from before the window. If
        // written goes from 10 to 180 and dropped from 0 to 10, 180 were taken and the share kept
        // is 170 / 180, about 0.94.
        taken = after.written + after.dropped - before.written - before.dropped;
        if (taken > 0) keptShare = double(after.written - before.written) / double(taken);
    });
    watch->token.reset();
    // The message is evaluated only when the assertion fails, so error() is not called on a
    // session that holds a value.
    ASSERT_TRUE(take.session) << take.session.error().description().toStdString();
    EXPECT_EQ(take.session->micFileName, QStringLiteral("mic.m4a"));
    EXPECT_EQ(take.session->cameraFileName, QStringLiteral("camera.mov"));
    const TrackProbe screen = probeTrack(take.package / "screen.mov");
    const TrackProbe mic = probeTrack(take.package / "mic.m4a", "a:0");
    const TrackProbe camera = probeTrack(take.package / "camera.mov");
    EXPECT_EQ(mic.codec, QStringLiteral("aac"));
    EXPECT_EQ(mic.sampleRate, 48000);
    EXPECT_EQ(mic.channels, 1);
    EXPECT_GT(meanVolume(take.package / "mic.m4a", 1, 3), -30) << "loud";
    // A tolerance of 10 Hz is 20 zero crossings in the second measured.
    EXPECT_NEAR(pitch(take.package / "mic.m4a", 2), 440, 10);
    EXPECT_EQ(camera.codec, QStringLiteral("h264"));
    EXPECT_EQ(camera.size, QSize(1280, 720));
    // The flag and the recorder's counts are not read at the same instant, so a few pictures may
    // fall on different sides at either end.
    EXPECT_NEAR(double(taken), double(given), 3) << "every picture is written or counted as dropped";
    // At 30 given a second and a share of 0.94 kept, the file should run at about 28.3.
    EXPECT_NEAR(camera.frameRate, givenRate * keptShare, 2)
        << "the camera gave " << givenRate << " a second, " << (1 - keptShare) * 100 << "% dropped";
    EXPECT_NEAR(mic.duration, screen.duration, 0.2);
    EXPECT_NEAR(camera.duration, screen.duration, 0.2);
}

TEST_F(Devices, AMutedStretchIsSilentAndAPauseShortensEveryTrack) {
    // These are places on the take's own clock, which is also the files' timeline, so they can be
    // handed to ffmpeg as they are even though a pause follows.
    double mutedFrom = 0, mutedTo = 0, pausedAt = 0, resumedAt = 0;
    QElapsedTimer paused;
    double pause = 0;
    const Take take = record(options(true, true), [&](SCScreenRecorder& r) {
        QTest::qWait(1500);
        r.setMicMuted(true);
        mutedFrom = r.elapsed();
        QTest::qWait(2000);
        r.setMicMuted(false);
        mutedTo = r.elapsed();
        QTest::qWait(1000);
        r.pause();
        pausedAt = r.elapsed();
        paused.start();
        QTest::qWait(2000);
        r.resume();
        resumedAt = r.elapsed();
        pause = double(paused.nsecsElapsed()) / 1e9;
        QTest::qWait(1000);
    });
    ASSERT_TRUE(take.session) << take.session.error().description().toStdString();
    const fs::path mic = take.package / "mic.m4a";
    // Keeps the stretch measured below, which is half a second shorter, more than a second long.
    ASSERT_GT(mutedTo - mutedFrom, 1.5);
    // A quarter of a second is left off each end, where the switch may not have come through yet:
    // muted from 1.5 to 3.5, the part measured is 1.75 to 3.25.
    EXPECT_LT(meanVolume(mic, mutedFrom + 0.25, mutedTo - mutedFrom - 0.5), -80) << "muted";
    EXPECT_GT(meanVolume(mic, 0.3, 0.8), -30);
    // Ends 0.7 s after the sound came back, inside the second recorded before the pause.
    EXPECT_GT(meanVolume(mic, mutedTo + 0.2, 0.5), -30);
    EXPECT_NEAR(resumedAt, pausedAt, 0.01) << "the clock stands still while paused";
    const double screen = probeTrack(take.package / "screen.mov").duration;
    EXPECT_NEAR(probeTrack(mic, "a:0").duration, screen, 0.2);
    EXPECT_NEAR(probeTrack(take.package / "camera.mov").duration, screen, 0.2);
    EXPECT_NEAR(screen, take.session->duration, 0.05);
    // Confirms that the wall clock really ran on for two seconds while the take's clock stood
    // still.
    EXPECT_GE(pause, 2);
}

// Loses the microphone in two ways, the source unloaded from a running server and the server
// itself killed, and expects the same failure and a kept take from both.
TEST_F(Devices, AMicrophoneThatGoesEndsTheTakeKeepingIt) {
    for (const bool killServer : {false, true}) {
        SoundServer own;  // a server per case, the later one lives while the earlier dies
        ASSERT_TRUE(own.ready());
        PulseMicrophones fresh;
        Microphones::install(&fresh);
        const Take take = record(options(true, false), [&](SCScreenRecorder& r) {
            QTest::qWait(2000);
            if (killServer) {
                own.kill();
            } else {
                // Each line of the short list is tab-separated and begins with the module's index,
                // which is what unload-module is given. Should pactl fail, the text is empty and
                // no module is unloaded.
                const std::optional<QString> modules = own.pactl({"list", "short", "modules"});
                for (const QString& line : modules.value_or(QString()).split(u'\n'))
                    if (line.contains(QLatin1String("module-sine-source"))) own.pactl({"unload-module", line.section(u'\t', 0, 0)});
            }
            // The take ends by itself once the stream's end has come through.
            EXPECT_TRUE(waitUntil([&] { return !r.hasTake(); }, std::chrono::seconds(60)));
        });
        // Put back before the assertions, which may leave the test early, and before `fresh` is
        // destroyed at the end of the round.
        Microphones::install(&microphones);
        ASSERT_FALSE(take.failures.empty()) << (killServer ? "server killed" : "source unloaded");
        EXPECT_EQ(take.failures.front(), RecorderError::deviceUnavailable(QStringLiteral("microphone")));
        EXPECT_TRUE(take.salvagedAtFailure);
        ASSERT_TRUE(take.session);
        EXPECT_EQ(take.session->micFileName, QStringLiteral("mic.m4a"));
        EXPECT_NEAR(probeTrack(take.package / "mic.m4a", "a:0").duration, take.session->duration, 0.3);
    }
}

TEST_F(Devices, ACameraThatGoesAfterThreeSecondsIsKeptThatLong) {
    // Replaces the value from SetUp, and has to be set before the take opens the camera; TearDown
    // clears it.
    qputenv("PELMAR_TEST_CAMERA", "gone-after:3");
    const Take take = record(options(false, true), [](SCScreenRecorder& r) {
        EXPECT_TRUE(waitUntil([&] { return !r.hasTake(); }, std::chrono::seconds(60))) << "the camera did not go";
    });
    ASSERT_FALSE(take.failures.empty());
    EXPECT_EQ(take.failures.front(), RecorderError::deviceUnavailable(QStringLiteral("camera")));
    EXPECT_TRUE(take.salvagedAtFailure);
    ASSERT_TRUE(take.session);
    // The camera ran 3 s from its opening, a little before the take began.
    EXPECT_GT(take.session->duration, 1.5);
    EXPECT_LT(take.session->duration, 3.5);
    EXPECT_NEAR(probeTrack(take.package / "camera.mov").duration, take.session->duration, 0.3);
}

TEST_F(Devices, WithoutASoundServerTheTakeHasNoMicrophone) {
    // Killed before the new list is made, so that `none` never has a server to hear of sources
    // from.
    sound.kill();
    PulseMicrophones none;
    Microphones::install(&none);
    Defaults store(home / "defaults.json");
    Defaults::install(&store);
    ASSERT_TRUE(store.set(QStringLiteral("recordMicrophoneID"), QStringLiteral("mic")));
    RecordPillModel model;
    EXPECT_TRUE(model.microphones().empty());
    EXPECT_EQ(model.callout(), (RecordPillModel::Callout{RecordPillModel::Callout::Kind::noMicrophone, {}}));
    EXPECT_FALSE(model.micIsLive());
    RecordingOptions o = options(false, false);
    // Not live here, so the options keep no microphone, and microphone() is not dereferenced when
    // there is none.
    if (model.micIsLive()) o.microphoneID = model.microphone()->id;
    const Take take = record(o, [](SCScreenRecorder&) { QTest::qWait(1000); });
    ASSERT_TRUE(take.session);
    EXPECT_FALSE(take.session->micFileName);
    EXPECT_FALSE(fs::exists(take.package / "mic.m4a"));
    EXPECT_EQ(store.string(QStringLiteral("recordMicrophoneID")), QStringLiteral("mic")) << "the choice is kept";
    // The store and the list installed above are locals of this test, so both are withdrawn before
    // it returns.
    Defaults::install(nullptr);
    Microphones::install(&microphones);
}

TEST_F(Devices, TheMeterFollowsTheSourceVolume) {
    float level = 0;
    MicLevelMeter meter([&](float l) { level = l; });
    meter.start(QStringLiteral("mic"), {});
    // The sine source's amplitude is half of full scale: −9 dB of power,
    // 0.82 on the meter; at half the volume (PulseAudio's cubic scale:
    // −18 dB) −27 dB, 0.46.
    const auto near = [&](float want) { return waitUntil([&] { return std::abs(level - want) < 0.04f; }); };
    // Half the volume is 0.5 cubed, 0.125 of the amplitude, or about −18 dB. Both figures fit 1 +
    // dB / 50: 1 − 9 / 50 = 0.82 and 1 − 27 / 50 = 0.46, so the tolerance of 0.04 is 2 dB.
    ASSERT_TRUE(near(0.82f)) << level;
    ASSERT_TRUE(sound.pactl({"set-source-volume", "mic", "50%"}));
    ASSERT_TRUE(near(0.46f)) << level;
    ASSERT_TRUE(sound.pactl({"set-source-volume", "mic", "100%"}));
    // Back up again, so the meter is seen to rise with the source as well as fall.
    ASSERT_TRUE(near(0.82f)) << level;
    bool stopped = false;
    meter.stop([&] { stopped = true; });
    EXPECT_TRUE(waitUntil([&] { return stopped; }));
}

TEST(MicMeterView, LightsACapsuleForEachFifthOfTheLevel) {
    // A fifth begun lights its capsule: 0.5 × 5 = 2.5 lights 3, while 0.2 × 5 = 1 lights just 1. A
    // meter that is not live lights none, even at full level.
    const struct {
        float level;
        bool live;
        int lit;
    } kMeterCases[] = {{0.5f, true, 3}, {0.2f, true, 1}, {1.0f, true, 5}, {1.0f, false, 0}};
    for (const auto& c : kMeterCases) {
        MicMeter meter;
        meter.resize(meter.sizeHint());
        meter.setLive(c.live);
        meter.setLevel(c.level);
        QTest::qWait(200);  // the level eases in
        // Four image pixels to each of the widget's, so a narrow capsule has a middle that can be
        // sampled clear of its smoothed edges.
        QImage shown(meter.size() * 4, QImage::Format_ARGB32);
        shown.setDevicePixelRatio(4);
        shown.fill(QColor(30, 30, 30));
        meter.render(&shown);
        // The two cases at full level differ in the suffix alone, which keeps one picture from
        // overwriting the other.
        shown.save(QString::fromStdString(
            (outputDir() / ("recorder-mic-meter-" + std::to_string(int(c.level * 10)) + (c.live ? "-live" : "") + ".png"))
                .string()));
        for (int i = 0; i < 5; ++i) {
            // Capsules begin 5 units apart and are sampled 1.5 in, at image columns 6, 26, 46, 66
            // and 86.
            const QColor middle = shown.pixelColor(int((i * 5 + 1.5) * 4), shown.height() / 2);
            // A neutral grey such as the background scores 0 here.
            const bool green = middle.green() - std::max(middle.red(), middle.blue()) > 20;
            EXPECT_EQ(green, i < c.lit) << c.level << (c.live ? " live" : "") << " capsule " << i;
        }
    }
}

TEST_F(Devices, TheBubbleShowsTheCameraAndIsLeftOutOfTheRecording) {
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    ASSERT_FALSE(screens.empty());
    auto bubble = CameraPreviewBubble::open(QString::fromLatin1(TestCamera::id), screens[0]);
    ASSERT_TRUE(bubble) << bubble.error().toStdString();
    // Where it stands once its entrance is over.
    const QRect visible = screens[0].availableGeometry;
    // QRect's right() and bottom() are the last pixel inside, hence 227 for a side of 228. With
    // 1919 as the last column, the left edge is 1664 and the bubble ends at 1891, 28 short of it.
    const QRect at(visible.right() - 28 - 227, visible.bottom() - 96 - 227, 228, 228);
    ASSERT_TRUE(waitUntil([&] {
        return !(*bubble)->picture().isNull() && (*bubble)->isVisible() && (*bubble)->geometry() == at;
    })) << (*bubble)->geometry().x() << "," << (*bubble)->geometry().y();
    QTest::qWait(100);
    // The test pattern's colours show in the bubble.
    const QImage seen = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
    seen.save(QString::fromStdString((outputDir() / "recorder-camera-bubble.png").string()));
    int coloured = 0;
    // Leaves a margin of 40 and samples every eighth pixel: 19 by 19, or 361 points, of which more
    // than 50 must be coloured.
    for (int y = 40; y < seen.height() - 40; y += 8)
        for (int x = 40; x < seen.width() - 40; x += 8) {
            const QColor c = seen.pixelColor(x, y);
            // The spread between the strongest and weakest channel: grey, black and white give 0,
            // the pattern's bright bars far more than 60.
            coloured += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60;
        }
    EXPECT_GT(coloured, 50);

    // Recorded at the same time (the camera shared), absent from the screen.
    const Take take = record(options(false, true), [](SCScreenRecorder&) { QTest::qWait(1500); });
    ASSERT_TRUE(take.session) << take.session.error().description().toStdString();
    EXPECT_EQ(take.session->cameraFileName, QStringLiteral("camera.mov"));
    const QImage frame = frameAt(take.package / "screen.mov", 1.0);
    int colouredInRecording = 0;
    // The same 361 points, now in the screen's coordinates. Asking for none coloured relies on
    // what lies behind the bubble having no strong colours of its own.
    for (int y = at.top() + 40; y < at.bottom() - 40; y += 8)
        for (int x = at.left() + 40; x < at.right() - 40; x += 8) {
            const QColor c = frame.pixelColor(x, y);
            colouredInRecording += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60;
        }
    EXPECT_EQ(colouredInRecording, 0);
    (*bubble)->hide(false);
}

}  // namespace
}  // namespace pelmar::test
