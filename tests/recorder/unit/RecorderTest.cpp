// The recorder with a stand-in stream and encoder: how takes start, stop,
// fail and are salvaged, what their packages hold, and the pointer samples.
#include "platform/Permissions.h"
#include "recorder/RecorderFakes.h"
#include "recorder/ScreenRecorder.h"
#include "recorder/core/TakeJournal.h"
#include "recording-model/core/RecordingStore.h"
#include "support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <QObject>
#include <QSize>
#include <atomic>
#include <fstream>
#include <thread>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = RecorderError::Kind;

// The number of the rig's single screen. A take of any other display, such as 99, finds no source.
constexpr quint32 kDisplay = 7;
// The rig's windowFrame answers the same for whatever id it is asked, so this value matters only
// where a test checks what the stream was opened with.
constexpr quint32 kWindow = 0x400001;

// A recorder wired to fakes the test steers.
class RecorderRig {
public:
    // Most services capture the rig itself and read its fields when called, so a test can change
    // free space, the pointer or a window's frame in the middle of a take. The library folder and
    // the permissions are in place before the recorder is made.
    RecorderRig() {
        // packages() walks this folder and would throw if it did not exist, even for a test in
        // which no take gets that far.
        fs::create_directories(library);
        Permissions::install(&permissions);
        RecorderServices s;
        s.makeStream = [c = stream] { return std::make_unique<FakeStream>(c); };
        s.makeVideoTrack =
            [this](const VideoTrackSettings& settings) -> std::expected<std::unique_ptr<TrackSink>, PlatformError> {
            // The gate comes before the refusal and before the file is made, so a closed gate
            // holds up the whole opening of the encoder.
            screenOpening.pass();
            if (screenTrackFailure) return std::unexpected(*screenTrackFailure);
            std::ofstream(settings.file).put('x');  // the file exists, as the real track's would
            trackSize = settings.size;
            return std::make_unique<FakeSink>(sink);
        };
        // Stands for the length that can be read from a track that was not finished. Tests set it
        // to decide how long a salvaged take is.
        s.readableLength = [this](int) -> std::expected<MediaTime, PlatformError> { return readable.load(); };
        s.freeSpace = [this](const fs::path&) -> std::expected<std::uint64_t, PlatformError> { return free.load(); };
        s.pointer = [this] { return pointer; };
        s.windowFrame = [this](quint32) { return frame; };
        s.screens = [] {
            ScreenInfo screen;
            screen.name = QStringLiteral("DP-1");
            screen.number = kDisplay;
            screen.geometry = QRect(0, 0, 1920, 1080);
            return std::vector<ScreenInfo>{screen};
        };
        s.library = [this] { return library; };
        // Keeps the recorder's handler so a test can report clicks and keys itself, and notes
        // whether keys were asked for. The plain QObject is merely the handle the recorder holds.
        s.watchPresses = [this](bool keys, RecorderServices::Pressed pressed) {
            watchesKeys = keys;
            presses = std::move(pressed);
            return std::make_unique<QObject>();
        };
        s.recordMicrophone = [this](const QString& id, Microphones::BlockHandler block, Microphones::EndHandler ended) {
            return microphones.record(id, std::chrono::milliseconds(20), std::move(block), std::move(ended));
        };
        s.makeSoundTrack = [this](const SoundTrackSettings& settings)
            -> std::expected<std::unique_ptr<TrackSink>, PlatformError> {
            std::ofstream(settings.file).put('x');
            return std::make_unique<FakeSink>(micSink);
        };
        // The frame and end handlers are kept for the test to call, and every camera reports 1280
        // x 720 whatever its id.
        s.watchCamera = [this](const QString&, CameraFeeds::FrameHandler frame, CameraFeeds::EndHandler ended)
            -> std::expected<CameraFeeds::Subscription, RecorderError> {
            cameraFrame = std::move(frame);
            cameraEnded = std::move(ended);
            return CameraFeeds::Subscription{std::make_unique<QObject>(), QSize(1280, 720)};
        };
        // The capture copies the function set further up before this assignment replaces it, so
        // that one has to be set first. Files named camera.mov get their own sink and pass by the
        // gate; everything else goes on to the screen's function.
        s.makeVideoTrack = [this, screenTrack = s.makeVideoTrack](const VideoTrackSettings& settings)
            -> std::expected<std::unique_ptr<TrackSink>, PlatformError> {
            if (settings.file.filename() != "camera.mov") return screenTrack(settings);
            std::ofstream(settings.file).put('x');
            cameraSize = settings.size;
            cameraBitRate = settings.bitRate;
            return std::make_unique<FakeSink>(cameraSink);
        };
        microphones.microphones = {{QStringLiteral("mic"), QStringLiteral("Microphone"), false}};
        recorder = std::make_unique<SCScreenRecorder>(s);
        // Notes what is on disk at the moment the failure is told. packageFolder is filled in when
        // start() returns, so the two flags mean something only for failures after that.
        recorder->onFailure = [this](const RecorderError& e) {
            failures.push_back(e);
            // The package is complete or gone by the time the failure is told.
            packageAtFailure = fs::exists(packageFolder / "session.json");
            packageGoneAtFailure = !fs::exists(packageFolder);
        };
    }
    ~RecorderRig() {
        // The recorder has to go first. Members are destroyed in reverse order, so failures and
        // packageFolder, which its failure handler writes to, would otherwise be gone before it.
        recorder.reset();
        Permissions::install(nullptr);
    }

    // Turns the answer by callback into a return value by waiting for it. If none comes in time
    // the expectation fails and an error is returned in its place, so the caller's own check fails
    // as well instead of reading an empty result.
    std::expected<void, RecorderError> start(RecordingOptions options = display()) {
        std::optional<std::expected<void, RecorderError>> result;
        recorder->start(options, [&](std::expected<void, RecorderError> r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        // Copied here so that the tests can still look into the folder after the take has ended.
        if (recorder->packageFolder()) packageFolder = *recorder->packageFolder();
        return result.value_or(std::unexpected(RecorderError::of(Kind::notRecording)));
    }
    // Works like start() and may be called without a take or after one has failed; what comes back
    // then is part of what the tests check.
    std::expected<RecordingSession, RecorderError> stop() {
        std::optional<std::expected<RecordingSession, RecorderError>> result;
        recorder->stop([&](std::expected<RecordingSession, RecorderError> r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(std::unexpected(RecorderError::of(Kind::notRecording)));
    }
    // Frames until the sink has written `n` in all.
    void frames(std::size_t n) {
        // Offers a new frame on every poll, because an offered frame need not be one that gets
        // written. The count is the total since the rig was made, so frames(3) after frames(1)
        // asks for two more.
        ASSERT_TRUE(waitUntil([&] {
            stream->frame();
            return sink->count() >= n;
        }));
    }
    static RecordingOptions display() {
        RecordingOptions o;
        o.source = RecordingSource::display(kDisplay);
        return o;
    }
    std::vector<fs::path> packages() const {
        std::vector<fs::path> all;
        for (const auto& e : fs::directory_iterator(library)) all.push_back(e.path());
        return all;
    }
    // Reads the session back from disk, so that tests compare what was stored with what stop()
    // returned. A file that does not decode throws and fails the test.
    RecordingSession saved() const {
        return RecordingStore::decodeSession(QByteArray::fromStdString(readFile(packageFolder / "session.json"))).value();
    }

    // Declared first: library is built from it, and the folder has to outlast the members below.
    TempHome home;
    fs::path library = home / "Pictures/pelmar";
    FakePermissions permissions;
    std::shared_ptr<StreamControl> stream = std::make_shared<StreamControl>();
    std::shared_ptr<SinkLog> sink = std::make_shared<SinkLog>();
    // This and the free space are atomic because tests change them while a take is running.
    std::atomic<MediaTime> readable{MediaTime{}};
    // 10 shifted by 30 bits is 10 GiB, ample for both the check at the start and the watch during
    // a take.
    std::atomic<std::uint64_t> free{std::uint64_t(10) << 30};
    // The middle of the 1920 x 1080 screen, which is stored as the position (0.5, 0.5).
    QPoint pointer{960, 540};
    // The odd sizes are deliberate test values: the track made from 641 x 481 must come out as 640
    // x 480. Without a value the window counts as closed.
    std::optional<QRect> frame = QRect(100, 100, 641, 481);
    QSize trackSize;
    std::optional<PlatformError> screenTrackFailure;
    Gate screenOpening;  // the screen's encoder opens once the gate lets it
    RecorderServices::Pressed presses;
    bool watchesKeys = false;
    FakeMicrophones microphones;
    std::shared_ptr<SinkLog> micSink = std::make_shared<SinkLog>();
    std::shared_ptr<SinkLog> cameraSink = std::make_shared<SinkLog>();
    CameraFeeds::FrameHandler cameraFrame;
    CameraFeeds::EndHandler cameraEnded;
    QSize cameraSize;
    std::int64_t cameraBitRate = 0;
    std::unique_ptr<SCScreenRecorder> recorder;
    std::vector<RecorderError> failures;
    // Kept apart from the flag below, since a folder that exists without a session.json makes both
    // false.
    bool packageAtFailure = false;
    bool packageGoneAtFailure = false;
    fs::path packageFolder;
};

TEST(Recorder, StopWithoutATakeIsNotRecording) {
    RecorderRig rig;
    const auto stopped = rig.stop();
    // The assertion has to leave the test, because error() may not be read from a result that
    // holds a session.
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, Kind::notRecording);
}

// A second stop joins the one under way and gets the same session; it neither fails nor ends the
// take twice.
TEST(Recorder, TwoStopsShareOneSession) {
    RecorderRig rig;
    ASSERT_TRUE(rig.start());
    // A display is opened by its area and its output name, which the recorder looks up from the
    // display's number in the list of screens.
    EXPECT_EQ(rig.stream->opened->area, QRect(0, 0, 1920, 1080));
    EXPECT_EQ(rig.stream->opened->output, QStringLiteral("DP-1"));
    EXPECT_EQ(rig.trackSize, QSize(1920, 1080));
    rig.frames(3);
    std::optional<std::expected<RecordingSession, RecorderError>> first, second;
    rig.recorder->stop([&](auto r) { first = r; });
    rig.recorder->stop([&](auto r) { second = r; });
    // Both stops are called before the events run again, so the second one comes while the first
    // is still at work.
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    ASSERT_TRUE(*first) << first->error().description().toStdString();
    EXPECT_EQ(first->value().id, second->value().id);
    const RecordingSession saved = rig.saved();
    EXPECT_EQ(saved.id, first->value().id);
    EXPECT_EQ(saved.screenSize, QSizeF(1920, 1080));
    EXPECT_FALSE(saved.micFileName);
    EXPECT_GT(saved.duration, 0);
    // The journal belongs to a take in progress; once the session is written it must not stay in
    // the package.
    EXPECT_FALSE(fs::exists(rig.packageFolder / std::string(TakeJournal::fileName)));
    EXPECT_TRUE(rig.failures.empty());
    // And once more afterwards: the same result.
    EXPECT_EQ(rig.stop().value().id, saved.id);
}

// Both calls go straight to the recorder, because the rig's start() would wait for the first
// answer and the two would not overlap.
TEST(Recorder, ASecondStartIsRefused) {
    RecorderRig rig;
    std::optional<std::expected<void, RecorderError>> first, second;
    rig.recorder->start(RecorderRig::display(), [&](auto r) { first = r; });
    rig.recorder->start(RecorderRig::display(), [&](auto r) { second = r; });  // its take exists already
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    EXPECT_TRUE(*first);
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().kind, Kind::alreadyRecording);
    rig.frames(1);
    // The refused start must leave the running take unharmed, so it still records and stops as
    // usual.
    EXPECT_TRUE(rig.stop());
}

// Every case breaks one condition of a start that would otherwise work, then expects the matching
// kind, no take and an empty library. This covers failures before the stream opens as well as
// those after it runs.
TEST(Recorder, StartFailuresLeaveNothingBehind) {
    const struct {
        const char* name;
        std::function<void(RecorderRig&, RecordingOptions&)> set;
        Kind kind;
    } kStartCases[] = {
        {"no screen permission",
         [](RecorderRig& r, RecordingOptions&) { r.permissions.values[Permissions::Kind::screenRecording] = false; },
         Kind::permissionDenied},
        {"short of space", [](RecorderRig& r, RecordingOptions&) { r.free = 400'000'000; }, Kind::notEnoughDiskSpace},
        {"unknown display", [](RecorderRig&, RecordingOptions& o) { o.source = RecordingSource::display(99); },
         Kind::sourceUnavailable},
        {"a region", [](RecorderRig&, RecordingOptions& o) { o.source = RecordingSource::region(kDisplay, {0, 0, 9, 9}); },
         Kind::sourceUnavailable},
        {"window gone",
         [](RecorderRig& r, RecordingOptions& o) {
             o.source = RecordingSource::window(kWindow);
             // A window that has gone is reported as a missing source, while another error from X,
             // as in the next case, is a failed capture. The kind of the stream's error decides,
             // not its code.
             r.stream->openFailure = ScreenStreamError{ScreenStreamError::Kind::windowGone, 3, QStringLiteral("gone")};
         },
         Kind::sourceUnavailable},
        {"X refused",
         [](RecorderRig& r, RecordingOptions&) {
             r.stream->openFailure = ScreenStreamError{ScreenStreamError::Kind::xError, 8, QStringLiteral("BadMatch")};
         },
         Kind::captureFailed},
        {"one pixel wide", [](RecorderRig& r, RecordingOptions&) { r.stream->area = QRect(0, 0, 1, 500); },
         Kind::sourceUnavailable},
        // The encoder opens while the stream already runs: its refusal still fails the start.
        {"encoder refused",
         [](RecorderRig& r, RecordingOptions&) {
             // With another code the same refusal has another meaning: ENOSPC in the next case is
             // sorted as a full disk, this one as a writer failure.
             r.screenTrackFailure = PlatformError{PlatformError::Domain::ffmpeg, -22, QStringLiteral("refused"), {}, nullptr};
         },
         Kind::writerFailed},
        {"no room for the track",
         [](RecorderRig& r, RecordingOptions&) { r.screenTrackFailure = PlatformError::posix(ENOSPC); }, Kind::diskFull},
    };
    for (const auto& c : kStartCases) {
        RecorderRig rig;
        RecordingOptions options = RecorderRig::display();
        // Applied after the rig is built and before the start, as the services read these fields
        // when they are called.
        c.set(rig, options);
        const auto started = rig.start(options);
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error().kind, c.kind) << c.name;
        EXPECT_FALSE(rig.recorder->hasTake()) << c.name;
        // The folder may be removed after the failure has been told, so this waits instead of
        // checking once.
        ASSERT_TRUE(waitUntil([&] { return rig.packages().empty(); })) << c.name;
    }
}

// Losing the window ends the take but keeps what was recorded. The session is already written when
// the failure is told, and a later stop hands it out.
TEST(Recorder, AClosedWindowIsSalvagedAndStopReturnsIt) {
    RecorderRig rig;
    RecordingOptions options;
    options.source = RecordingSource::window(kWindow);
    ASSERT_TRUE(rig.start(options));
    EXPECT_EQ(rig.stream->opened->window, kWindow);
    rig.frames(2);
    // The recorder asks for the window's frame again and again during the take, so the change is
    // found without an event from the test.
    rig.frame = std::nullopt;  // closed
    ASSERT_TRUE(waitUntil([&] { return !rig.failures.empty(); }));
    EXPECT_EQ(rig.failures.front().kind, Kind::windowClosed);
    EXPECT_TRUE(rig.packageAtFailure);
    const auto stopped = rig.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->id, rig.saved().id);
    // Fetching the salvaged session must not report the same failure a second time.
    EXPECT_EQ(rig.failures.size(), 1u);
}

TEST(Recorder, AWindowMovedMoreThanAPixelStops) {
    RecorderRig rig;
    RecordingOptions options;
    options.source = RecordingSource::window(kWindow);
    // The stream starts with the same frame that windowFrame reports, so the window counts as
    // unmoved at first.
    rig.stream->area = QRect(100, 100, 641, 481);
    ASSERT_TRUE(rig.start(options));
    // Both sides are rounded down to even numbers, 641 to 640 and 481 to 480.
    EXPECT_EQ(rig.trackSize, QSize(640, 480));
    rig.frames(1);
    rig.frame = QRect(101, 100, 641, 481);  // a pixel: still recording
    // Gives the repeated check of the frame time to run; that nothing happens cannot be waited for
    // in any other way.
    QTest::qWait(600);
    EXPECT_TRUE(rig.failures.empty());
    // Now y is 2 away from the 100 it had at the start, which is past the tolerance of one pixel.
    rig.frame = QRect(101, 102, 641, 481);
    ASSERT_TRUE(waitUntil([&] { return !rig.failures.empty(); }));
    EXPECT_EQ(rig.failures.front().kind, Kind::windowMoved);
    EXPECT_TRUE(rig.stop());
}

// A writer failure other than a full disk leaves no usable track, so the whole package is removed
// before the failure is told.
TEST(Recorder, AWriterFailureThrowsTheTakeAway) {
    RecorderRig rig;
    rig.sink->failAtWrite = 2;
    ASSERT_TRUE(rig.start());
    // Frames are offered inside the wait, because the failure comes with the second write and
    // nothing else supplies pictures.
    ASSERT_TRUE(waitUntil([&] {
        rig.stream->frame();
        return !rig.failures.empty();
    }));
    EXPECT_EQ(rig.failures.front().kind, Kind::writerFailed);
    EXPECT_TRUE(rig.packageGoneAtFailure);
    const auto stopped = rig.stop();
    ASSERT_FALSE(stopped);
    // The stop after it repeats the reason of the failure; it does not answer that no recording is
    // running.
    EXPECT_EQ(stopped.error().kind, Kind::writerFailed);
}

// The same kind of write failure as in the test before, but ENOSPC means that what is on disk is
// good, so the take is salvaged.
TEST(Recorder, AFullDiskMidTakeKeepsWhatWasWritten) {
    RecorderRig rig;
    rig.sink->failAtWrite = 4;
    rig.sink->failure = PlatformError::posix(ENOSPC);
    // 100 ms is what can be read from the track. It becomes the duration of 0.1, whatever time the
    // take really ran.
    rig.readable = MediaTime(std::chrono::milliseconds(100));
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(waitUntil([&] {
        rig.stream->frame();
        return !rig.failures.empty();
    }));
    EXPECT_EQ(rig.failures.front().kind, Kind::diskFull);
    EXPECT_TRUE(rig.packageAtFailure);
    const RecordingSession saved = rig.saved();
    EXPECT_DOUBLE_EQ(saved.duration, 0.1);  // what the track holds
    // Pointer samples from after the end of the readable picture are cut off, or they would lie
    // outside the recording.
    for (const CursorSample& s : saved.cursor) EXPECT_LE(s.time, 0.1);
    EXPECT_FALSE(fs::exists(rig.packageFolder / std::string(TakeJournal::fileName)));
    EXPECT_EQ(rig.stop().value().id, saved.id);
}

// Once a stop is under way the take ends well: a window closing at that moment neither spoils the
// session nor reaches the failure handler.
TEST(Recorder, AFailureWhileStoppingIsIgnored) {
    RecorderRig rig;
    ASSERT_TRUE(rig.start());
    rig.frames(1);
    std::optional<std::expected<RecordingSession, RecorderError>> stopped;
    rig.recorder->stop([&](auto r) { stopped = r; });
    // Called directly after the stop with no wait between, so the take is still stopping.
    rig.recorder->fail(RecorderError::of(Kind::windowClosed), true);
    ASSERT_TRUE(waitUntil([&] { return stopped.has_value(); }));
    EXPECT_TRUE(*stopped);
    // Time for a failure that was merely delayed to show up.
    QTest::qWait(50);
    EXPECT_TRUE(rig.failures.empty());
}

// A display that disappears during the take becomes captureStopped with the package kept, unlike a
// source missing at the start, which gives no take at all.
TEST(Recorder, AStreamThatStopsIsSalvaged) {
    RecorderRig rig;
    ASSERT_TRUE(rig.start());
    rig.frames(2);
    rig.stream->die({ScreenStreamError::Kind::outputGone, 0, QStringLiteral("The recorded display was disconnected.")});
    ASSERT_TRUE(waitUntil([&] { return !rig.failures.empty(); }));
    EXPECT_EQ(rig.failures.front().kind, Kind::captureStopped);
    EXPECT_TRUE(rig.packageAtFailure);
}

// The screen's encoder takes a moment to open (a second on a busy machine).
// Pictures read meanwhile would fill its queue and the rest be dropped: the
// file would begin with pictures from before the take and then jump a second.
TEST(Recorder, TheFirstPicturesFollowTheEncodersOpeningWithoutAGap) {
    // Installed before the rig so that the recorder lives on this clock from the beginning. The
    // Restore object is also older than the rig and so puts the real clock back only after the
    // recorder is gone.
    FakeHostClock clock(at(100));
    HostClock::install(&clock);
    struct Restore {
        ~Restore() { HostClock::install(nullptr); }
    } restore;
    RecorderRig rig;
    rig.screenOpening.close();
    // Declared after the rig and therefore destroyed before it, which releases a waiting encoder
    // before the recorder is taken down.
    struct Open {
        Gate& gate;
        ~Open() { gate.open(); }  // a failed assertion must not leave the encoder waiting
    } open{rig.screenOpening};
    std::optional<std::expected<void, RecorderError>> started;
    rig.recorder->start(RecorderRig::display(), [&](std::expected<void, RecorderError> r) { started = r; });
    // From here on the encoder is known to be inside its opening, so the second of pictures below
    // falls wholly into it.
    ASSERT_TRUE(waitUntil([&] { return rig.screenOpening.reached(); }));
    const MediaTime period = at(1.0 / 30);
    for (int i = 0; i < 30; ++i) {  // a second of pictures, if the stream already reads
        clock.advance(period);
        // The result is ignored, as the stream may not be reading yet. 30 pictures at 1/30 s move
        // the clock on by one second.
        rig.stream->frame();
    }
    rig.screenOpening.open();
    ASSERT_TRUE(waitUntil([&] { return started.has_value(); }));
    ASSERT_TRUE(*started);
    for (std::size_t n = 1; n <= 20; ++n) {
        clock.advance(period);
        // Now each picture has to be taken. Waiting until it is written before the next is offered
        // keeps the queue short, so a dropped frame could only come from the opening.
        ASSERT_TRUE(rig.stream->frame());
        ASSERT_TRUE(waitUntil([&] { return rig.sink->count() >= n; }));
    }
    EXPECT_EQ(rig.recorder->droppedFrames(), 0);
    ASSERT_TRUE(rig.stop());
    // The sink fills this list under the same lock.
    std::lock_guard lock(rig.sink->mutex);
    // Exactly the 20 pictures offered after the opening; even one from the second before would
    // make it 21.
    ASSERT_EQ(rig.sink->written.size(), 20u);
    // Each picture a period after the one before (the first is placed at 0).
    for (std::size_t i = 1; i < rig.sink->written.size(); ++i)
        EXPECT_LE(rig.sink->written[i] - rig.sink->written[i - 1], 2 * period) << "after picture " << i;
}

// Time spent paused counts neither in the elapsed time nor in the duration, also when the take is
// stopped without being resumed.
TEST(Recorder, StoppingWhilePausedEndsAtThePause) {
    RecorderRig rig;
    ASSERT_TRUE(rig.start());
    rig.frames(1);
    QTest::qWait(200);
    rig.recorder->pause();
    rig.recorder->pause();  // once is enough
    EXPECT_TRUE(rig.recorder->isPaused());
    const double atPause = rig.recorder->elapsed();
    // Much longer than the tolerance of 0.02 used below, so a pause that was counted would make
    // the duration fail.
    QTest::qWait(300);
    EXPECT_NEAR(rig.recorder->elapsed(), atPause, 1e-3);  // the clock stands still
    const auto stopped = rig.stop();
    ASSERT_TRUE(stopped);
    EXPECT_NEAR(stopped->duration, atPause, 0.02);
    EXPECT_FALSE(rig.recorder->isPaused());
    // After the stop the recorder goes on telling the final duration and no longer a running
    // clock.
    EXPECT_NEAR(rig.recorder->elapsed(), stopped->duration, 1e-9);
}

TEST(Recorder, TheDiskWatchStopsATakeShortOfSpace) {
    RecorderRig rig;
    ASSERT_TRUE(rig.start());
    rig.frames(2);
    rig.readable = MediaTime(std::chrono::seconds(1));
    // Lowered after the start, which would have been refused for lack of space. The sink reports
    // no error here, so the failure comes from watching the free space alone.
    rig.free = 100'000'000;
    ASSERT_TRUE(waitUntil([&] { return !rig.failures.empty(); }));
    EXPECT_EQ(rig.failures.front().kind, Kind::diskFull);
    EXPECT_TRUE(rig.packageAtFailure);
}

// Positions are stored as shares of the recorded area, so 480 of 1920 and 270 of 1080 give (0.25,
// 0.25). Clicks are recorded in both passes, keys only where accessibility is allowed.
TEST(Recorder, PointerClicksAndKeys) {
    for (bool keysAllowed : {true, false}) {
        RecorderRig rig;
        rig.permissions.values[Permissions::Kind::accessibility] = keysAllowed;
        rig.pointer = QPoint(480, 270);
        ASSERT_TRUE(rig.start());
        rig.frames(1);
        QTest::qWait(150);  // several ticks at a still pointer: one sample
        ASSERT_TRUE(rig.presses);
        EXPECT_EQ(rig.watchesKeys, keysAllowed);
        // A click that carries no place is given the pointer's current one.
        rig.presses(false, std::nullopt);  // a click where the pointer stands
        if (rig.watchesKeys) rig.presses(true, std::nullopt);  // a key
        // This click brings its own place, (0, 1080), and must be stored as (0, 1) although the
        // pointer is still reported elsewhere.
        rig.presses(false, QPoint(0, 1080));  // a click where the pointer was when it came
        rig.pointer = QPoint(1920, 1080);
        QTest::qWait(100);
        const auto stopped = rig.stop();
        ASSERT_TRUE(stopped);
        const QList<CursorSample>& cursor = stopped->cursor;
        // One sample from the start, two clicks, a key if allowed, and the final move make 5, or 4
        // without the key.
        ASSERT_EQ(cursor.size(), keysAllowed ? 5 : 4);
        EXPECT_EQ(cursor[0].position, QPointF(0.25, 0.25));
        EXPECT_FALSE(cursor[0].isClick);
        EXPECT_TRUE(cursor[1].isClick);
        EXPECT_EQ(cursor[1].position, QPointF(0.25, 0.25));
        if (keysAllowed) {
            EXPECT_TRUE(cursor[2].isKeyPress);
        }
        // The key sample, where there is one, shifts the second click from index 2 to index 3.
        EXPECT_EQ(cursor[keysAllowed ? 3 : 2].position, QPointF(0, 1));
        EXPECT_EQ(cursor.back().position, QPointF(1, 1));
        // Samples come from ticks and from presses, but the list has to stay in order of time;
        // equal times are allowed.
        for (qsizetype i = 1; i < cursor.size(); ++i) EXPECT_GE(cursor[i].time, cursor[i - 1].time);
    }
}

// Nothing tells of a move (a program's warp, another device): the pointer is
// asked every tick while the take runs, and a place it keeps is kept once.
TEST(Recorder, EveryPlaceThePointerMovesToIsSampledButNotWhilePaused) {
    RecorderRig rig;
    int elapsedCalls = 0;
    rig.recorder->onElapsed = [&](double) { ++elapsedCalls; };
    ASSERT_TRUE(rig.start());
    rig.frames(1);
    // Looks at the last sample only, so a place visited earlier does not satisfy the wait.
    const auto sampledAt = [&](QPointF at) {
        return waitUntil([&] {
            const QList<CursorSample> cursor = rig.recorder->cursor();
            return !cursor.isEmpty() && cursor.back().position == at;
        });
    };
    ASSERT_TRUE(sampledAt({0.5, 0.5}));
    rig.pointer = QPoint(480, 270);
    ASSERT_TRUE(sampledAt({0.25, 0.25}));
    rig.recorder->pause();
    // Moved while paused, so this place may appear only after resume(), which finds the pointer
    // already there.
    rig.pointer = QPoint(1920, 1080);
    const int calls = elapsedCalls;  // the elapsed time is told every 6th tick, paused or not
    // Two reports lie six ticks apart, so the pointer could have been sampled several times while
    // paused. Without this wait the count below would prove little.
    ASSERT_TRUE(waitUntil([&] { return elapsedCalls >= calls + 2; }));
    EXPECT_EQ(rig.recorder->cursor().size(), 2) << "nothing is sampled while paused";
    rig.recorder->resume();
    ASSERT_TRUE(sampledAt({1, 1}));
    const int ticked = elapsedCalls;
    // The same wait with the take running and the pointer still, which shows that further ticks
    // add no sample.
    ASSERT_TRUE(waitUntil([&] { return elapsedCalls >= ticked + 2; }));
    const auto stopped = rig.stop();
    ASSERT_TRUE(stopped);
    const QList<CursorSample>& cursor = stopped->cursor;
    ASSERT_EQ(cursor.size(), 3) << "a still pointer adds nothing";
    EXPECT_EQ(cursor[0].position, QPointF(0.5, 0.5));
    EXPECT_EQ(cursor[1].position, QPointF(0.25, 0.25));
    EXPECT_EQ(cursor[2].position, QPointF(1, 1));
    EXPECT_LE(cursor[1].time, cursor[2].time);
}

// The id "mic" is the one microphone the rig offers, so asking for it finds a device; the rig's
// camera accepts any id.
RecordingOptions withDevices(bool mic, bool camera) {
    RecordingOptions o = RecorderRig::display();
    if (mic) o.microphoneID = QStringLiteral("mic");
    if (camera) o.cameraID = QStringLiteral("cam");
    return o;
}

// 20 ms of a loud tone, as the sound server hands it over.
void feedMicrophone(RecorderRig& rig, int blocks) {
    // 960 samples in 20 ms is 48000 samples a second.
    std::vector<std::int16_t> tone(960);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::int16_t(i % 2 ? 12000 : -12000);
    // Calls the handler that the recorder gave to the fake, so a take with a microphone has to be
    // running.
    for (int i = 0; i < blocks; ++i) rig.microphones.recording(SoundBlock{tone.data(), tone.size(), {}});
}

// Muting replaces the sound by silence but does not stop the track: the three muted blocks are
// still written, which keeps the later sound at its right time.
TEST(Recorder, TheMicrophoneIsRecordedMutedAndMetered) {
    RecorderRig rig;
    rig.recorder->setMicMuted(true);  // before the start: from the first block
    std::vector<float> levels;
    rig.recorder->onMicLevel = [&](float level) { levels.push_back(level); };
    ASSERT_TRUE(rig.start(withDevices(true, false)));
    ASSERT_EQ(rig.microphones.recordingId, QStringLiteral("mic"));
    rig.frames(1);
    feedMicrophone(rig, 3);
    // The written block and its level arrive separately, so both counts are awaited before either
    // is judged.
    ASSERT_TRUE(waitUntil([&] { return rig.micSink->count() == 3 && levels.size() == 3; }));
    EXPECT_EQ(rig.micSink->loudness, 0);
    EXPECT_EQ(levels, std::vector<float>(3, 0.0f));
    rig.recorder->setMicMuted(false);
    // A block lasts 20 ms, so one handed over at once would hold sound from before the unmute.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // sound taken after the unmute
    feedMicrophone(rig, 1);
    ASSERT_TRUE(waitUntil([&] { return rig.micSink->count() == 4 && levels.size() == 4; }));
    EXPECT_GT(rig.micSink->loudness, 0);
    // 12000 of 32767 is about 0.37 of full scale, yet the level must exceed 0.8: the meter's scale
    // is not linear.
    EXPECT_GT(levels.back(), 0.8f);
    const auto stopped = rig.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->micFileName, QStringLiteral("mic.m4a"));
    EXPECT_FALSE(stopped->cameraFileName);
    EXPECT_TRUE(fs::exists(rig.packageFolder / "mic.m4a"));
    EXPECT_FALSE(rig.microphones.recording) << "the microphone is let go";
}

// 100 blocks of 20 ms are two seconds of sound, handed over while the sink writes nothing. They
// must all wait their turn, because a lost block would be missing from the sound.
TEST(Recorder, ABurstOfSoundWaitsForTheEncoderInsteadOfBeingDropped) {
    RecorderRig rig;
    ASSERT_TRUE(rig.start(withDevices(true, false)));
    rig.frames(1);
    {
        std::lock_guard lock(rig.micSink->mutex);
        rig.micSink->hold = true;  // the encoder is busy while seconds of sound arrive at once
    }
    feedMicrophone(rig, 100);
    {
        std::lock_guard lock(rig.micSink->mutex);
        rig.micSink->hold = false;
    }
    // The sink waits on this condition while held; clearing the flag without waking it could leave
    // the blocks unwritten.
    rig.micSink->changed.notify_all();
    ASSERT_TRUE(waitUntil([&] { return rig.micSink->count() == 100; })) << rig.micSink->count();
    ASSERT_TRUE(rig.stop());
}

// The chosen devices deliver nothing here. The picture is still worth keeping, so the take
// succeeds and merely leaves their names out of the session.
TEST(Recorder, AnEmptyMicrophoneOrCameraTrackIsLeftOutNotTheTake) {
    RecorderRig rig;
    ASSERT_TRUE(rig.start(withDevices(true, true)));
    EXPECT_EQ(rig.cameraSize, QSize(1280, 720));
    // 1280 x 720 = 921600 pixels, times 3, is 2764800.
    EXPECT_EQ(rig.cameraBitRate, 2'764'800);
    rig.frames(2);
    const auto stopped = rig.stop();
    ASSERT_TRUE(stopped) << stopped.error().description().toStdString();
    EXPECT_FALSE(stopped->micFileName);
    EXPECT_FALSE(stopped->cameraFileName);
    // Both device files were created when their tracks opened, so their absence shows that empty
    // tracks are deleted and not just left unnamed.
    EXPECT_EQ(entryNames(rig.packageFolder), (std::vector<std::string>{"screen.mov", "session.json"}));
    EXPECT_FALSE(rig.saved().micFileName);
}

// Runs once for each device. Losing either one ends the take with an error naming it, and the
// recording is kept.
TEST(Recorder, ADeviceThatGoesEndsTheTakeKeepingIt) {
    for (const bool camera : {false, true}) {
        RecorderRig rig;
        ASSERT_TRUE(rig.start(withDevices(true, true)));
        rig.frames(1);
        feedMicrophone(rig, 2);
        rig.cameraFrame(std::make_shared<FakeCameraFrame>(), HostClock::current().now());
        // Both tracks need something written before a device goes, since an empty one would be
        // left out of the session.
        ASSERT_TRUE(waitUntil([&] { return rig.micSink->count() == 2 && rig.cameraSink->count() == 1; }));
        if (camera)
            rig.cameraEnded(RecorderError::deviceUnavailable(QStringLiteral("camera")));
        else
            rig.microphones.recordingEnded(CaptureDeviceError{CaptureDeviceError::Kind::gone, 0, QStringLiteral("gone")});
        ASSERT_TRUE(waitUntil([&] { return !rig.failures.empty(); }));
        EXPECT_EQ(rig.failures.front(), RecorderError::deviceUnavailable(camera ? QStringLiteral("camera")
                                                                               : QStringLiteral("microphone")));
        EXPECT_TRUE(rig.packageAtFailure);
        // The session names both files, including that of the device which went away.
        const RecordingSession saved = rig.saved();
        EXPECT_EQ(saved.micFileName, QStringLiteral("mic.m4a"));
        EXPECT_EQ(saved.cameraFileName, QStringLiteral("camera.mov"));
    }
}

// Both devices are asked for in every row, so the start has to fail for the one that is refused or
// missing even though the other is ready.
TEST(Recorder, DevicesRefusedOrMissingDoNotStart) {
    const struct {
        const char* name;
        std::function<void(RecorderRig&)> set;
        RecorderError error;
    } kDeviceStartCases[] = {
        {"microphone refused", [](RecorderRig& r) { r.permissions.values[Permissions::Kind::microphone] = false; },
         RecorderError::permissionDenied(QStringLiteral("microphone"))},
        {"camera refused", [](RecorderRig& r) { r.permissions.values[Permissions::Kind::camera] = false; },
         RecorderError::permissionDenied(QStringLiteral("camera"))},
        {"microphone unplugged", [](RecorderRig& r) { r.microphones.microphones.clear(); },
         RecorderError::deviceUnavailable(QStringLiteral("microphone"))},
    };
    for (const auto& c : kDeviceStartCases) {
        RecorderRig rig;
        c.set(rig);
        const auto started = rig.start(withDevices(true, true));
        ASSERT_FALSE(started) << c.name;
        // The whole error is compared, not just its kind, because the device it names matters too.
        EXPECT_EQ(started.error(), c.error) << c.name;
        ASSERT_TRUE(waitUntil([&] { return rig.packages().empty(); })) << c.name;
    }
}

}  // namespace
}  // namespace pelmar::test
