// The real player on clips made in the test: exact and coarse seeks, time
// reports while playing, the end, and its sound on a private sound server
// (or none at all).
#include "video-editor/EditorMedia.h"

#include "render/core/CoreImageVideoRenderer.h"
#include "video-editor/core/MediaPlayer.h"
#include "video-editor/core/PlaybackEngine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <limits>
#include <tuple>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Every player of this binary plays through one private sound server (a
// process connects to its server once); the test without a server runs in
// a child process of its own.
const char* const kSilentChild = "PELMAR_TEST_SILENT_CHILD";

class SoundServerEnvironment final : public testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsSet(kSilentChild)) return;
        server = std::make_unique<SoundServer>(editorSoundModules());
    }
    void TearDown() override { server.reset(); }

    static inline std::unique_ptr<SoundServer> server;
};

[[maybe_unused]] testing::Environment* const kSoundServerEnvironment =
    testing::AddGlobalTestEnvironment(new SoundServerEnvironment);

SoundServer& soundServer() { return *SoundServerEnvironment::server; }

struct PlayerRig {
    explicit PlayerRig(int seconds = 4) {
        const fs::path package = makePackage(home.path(), {indexMovie(seconds), {}, {}, plainProject(seconds)});
        auto session = RecordingSession::load(package);
        if (!session) return;
        CoreImageVideoRenderer renderer;
        auto future = renderer.playerItem(session->loadProject(), *session);
        waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(60));
        if (future.isFinished() && future.result()) item = *future.result();
        player.setPreferredHeight(180);
        player.replaceCurrentItem(item);
    }

    // Seeks and waits for the answer; whether it finished.
    bool seek(double time, double tolerance = 0) {
        std::optional<bool> finished;
        player.seek(time, tolerance, tolerance, [&](bool done) { finished = done; });
        waitUntil([&] { return finished.has_value(); }, std::chrono::seconds(30));
        return finished.value_or(false);
    }
    std::optional<int> shown() const {
        const QImage frame = player.frame();
        return frameIndex(frame, QPoint(frame.width() / 2, frame.height() / 2));
    }

    TempHome home;
    std::shared_ptr<PlayerItem> item;
    MediaPlayer player;
};

TEST(MediaPlayer, AnExactSeekShowsThatFrame) {
    PlayerRig rig;
    ASSERT_TRUE(rig.item);
    for (const int n : {0, 47, 95, 31}) {
        ASSERT_TRUE(rig.seek(n / 30.0 + 0.005)) << n;
        EXPECT_EQ(rig.shown(), n);
        EXPECT_DOUBLE_EQ(rig.player.currentTime(), n / 30.0 + 0.005);
        EXPECT_EQ(rig.player.status(), Player::Status::readyToPlay);
    }
}

TEST(MediaPlayer, ACoarseSeekLandsWithinAQuarterSecond) {
    PlayerRig rig;
    ASSERT_TRUE(rig.item);
    for (const double t : {1.9, 2.6, 0.4}) {
        ASSERT_TRUE(rig.seek(t, 0.25));
        EXPECT_NEAR(rig.player.currentTime(), t, 0.25);
        ASSERT_TRUE(rig.shown());
        EXPECT_NEAR(*rig.shown() / 30.0, t, 0.25 + 1.0 / 30);
    }
}

// A scrub's coarse seek shows the key frame before the time (key frames
// every second here), or, when the decoder stands between that key frame
// and the time, the frame it stands at (a paused player keeps up to
// `framesAhead` decoded past the frame shown); the exact seek after it
// reads on from there to the frame.
TEST(MediaPlayer, ACoarseSeekShowsTheKeyFrameAndTheExactOneThenTheFrame) {
    PlayerRig rig;
    ASSERT_TRUE(rig.item);
    const double inf = std::numeric_limits<double>::infinity();
    constexpr int ahead = MediaPlayer::framesAhead;
    for (const auto& [t, key, keyLast, exact] :
         {std::tuple{2.61, 60, 60, 78}, std::tuple{2.91, 78, 78 + ahead, 87}, std::tuple{1.51, 30, 30, 45},
          std::tuple{3.21, 90, 90, 96}}) {
        std::optional<bool> finished;
        rig.player.seek(t, inf, 0.25, [&](bool done) { finished = done; });
        waitUntil([&] { return finished.has_value(); }, std::chrono::seconds(30));
        ASSERT_TRUE(finished.value_or(false)) << t;
        ASSERT_TRUE(rig.shown()) << t;
        EXPECT_GE(*rig.shown(), key) << t;
        EXPECT_LE(*rig.shown(), keyLast) << t;
        ASSERT_TRUE(rig.seek(t)) << t;
        EXPECT_EQ(rig.shown(), exact) << t;
        EXPECT_DOUBLE_EQ(rig.player.currentTime(), t);
    }
}

TEST(MediaPlayer, ANewerSeekEndsAnOlderOneUnfinished) {
    PlayerRig rig;
    ASSERT_TRUE(rig.item);
    std::vector<bool> answers;
    rig.player.seek(3, 0, 0, [&](bool done) { answers.push_back(done); });
    rig.player.seek(1, 0, 0, [&](bool done) { answers.push_back(done); });
    waitUntil([&] { return answers.size() == 2; }, std::chrono::seconds(30));
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_EQ(rig.shown(), 30);
}

// Scrubbing through the engine, each request while the one before is still
// decoding: whatever was cut short, the picture that stays is the exact
// frame of the last request.
TEST(MediaPlayer, AScrubSettlesOnTheExactFrameOfItsLastRequest) {
    PlayerRig rig;
    ASSERT_TRUE(rig.item);
    PlaybackEngine engine([] { return std::make_unique<MediaPlayer>(); });
    engine.surface()->setPixelHeight(180);
    std::optional<PlaybackEngine::InstallOutcome> installed;
    engine.install(
        rig.item, [] { return 0.0; }, [] { return false; },
        [&](PlaybackEngine::InstallOutcome outcome) { installed = outcome; });
    waitUntil([&] { return installed.has_value(); }, std::chrono::seconds(30));
    ASSERT_EQ(installed.value_or(PlaybackEngine::InstallOutcome{}).kind, PlaybackEngine::InstallOutcome::Kind::installed);
    const auto shown = [&]() -> std::optional<int> {
        const QImage frame = engine.surface()->frame();
        return frameIndex(frame, QPoint(frame.width() / 2, frame.height() / 2));
    };
    // Ahead within a key frame's span, back within it, on into the next span.
    const std::vector<std::vector<int>> paths{{33, 41, 52, 58}, {118, 99, 93}, {45, 57, 71, 86}};
    for (const std::vector<int>& path : paths) {
        for (const int n : path) {
            engine.seek(n / 30.0 + 0.005, false);
            // The next request comes while this one decodes.
            waitUntil([] { return false; }, std::chrono::milliseconds(2));
        }
        waitUntil([&] { return shown() == path.back(); }, std::chrono::seconds(30));
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(shown(), path.back());
        EXPECT_DOUBLE_EQ(engine.activePlayer()->currentTime(), std::round((path.back() / 30.0 + 0.005) * 600) / 600);
    }
}

// How a player that fell behind catches up: on, never back, never past the last frame.
TEST(MediaPlayer, AReaderSkipsAheadToTheClock) {
    PlayerRig rig(2);
    ASSERT_TRUE(rig.item);
    auto reader = rig.item->videoReader(180);
    ASSERT_TRUE(reader);
    ASSERT_TRUE((*reader)->seek(0));
    (*reader)->skipTo(0.5);
    auto frame = (*reader)->next();
    ASSERT_TRUE(frame && *frame);
    EXPECT_DOUBLE_EQ((*frame)->time, 0.5);
    EXPECT_EQ(frameIndex((*frame)->image, QPoint(10, 10)), 15);
    (*reader)->skipTo(0.1);  // behind: nothing changes
    frame = (*reader)->next();
    EXPECT_NEAR((*frame)->time, 0.5 + 1.0 / 60, 1e-9);
    (*reader)->skipTo(99);
    frame = (*reader)->next();
    ASSERT_TRUE(frame && *frame);
    EXPECT_NEAR((*frame)->time, 119.0 / 60, 1e-9);
    EXPECT_EQ(frameIndex((*frame)->image, QPoint(10, 10)), 59);
    frame = (*reader)->next();
    ASSERT_TRUE(frame);
    EXPECT_FALSE(*frame);
}

TEST(MediaPlayer, PlayingReportsAboutThirtyTimesASecondAndEnds) {
    PlayerRig rig(2);
    ASSERT_TRUE(rig.item);
    ASSERT_TRUE(rig.seek(0));
    std::vector<double> reports;
    int ends = 0;
    QObject::connect(&rig.player, &Player::timeReported, [&](double t) { reports.push_back(t); });
    QObject::connect(&rig.player, &Player::reachedEnd, [&] { ++ends; });
    QElapsedTimer clock;
    clock.start();
    rig.player.play();
    ASSERT_TRUE(waitUntil([&] { return ends == 1; }, std::chrono::seconds(30)));
    const double seconds = clock.elapsed() / 1000.0;
    EXPECT_FALSE(rig.player.isPlaying());
    EXPECT_DOUBLE_EQ(rig.player.currentTime(), rig.item->duration());
    ASSERT_GT(reports.size(), 10u);
    // A 30 Hz report timer: never faster, and on a loaded machine a late
    // tick is folded into the next rather than piling up.
    EXPECT_LE(reports.size() / seconds, 38);
    EXPECT_GE(reports.size() / seconds, 5);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_GT(rig.player.presentedFrames(), 0);
    // The last picture of the clip stays.
    EXPECT_EQ(rig.shown(), 59);
}

// The preview's grid has 60 frames a second; a 30 fps clip changes on
// every other one. Each picture shown is a new frame of the clip, in order:
// a frame is never shown (and painted) twice. A loaded machine may leave
// frames out, never add any.
TEST(MediaPlayer, PlayingShowsEachPictureOfA30FpsClipOnce) {
    PlayerRig rig(2);
    ASSERT_TRUE(rig.item);
    ASSERT_TRUE(rig.seek(0));
    std::vector<int> shown;
    int ends = 0;
    QObject::connect(&rig.player, &Player::frameChanged, [&] { shown.push_back(rig.shown().value_or(-1)); });
    QObject::connect(&rig.player, &Player::reachedEnd, [&] { ++ends; });
    rig.player.play();
    ASSERT_TRUE(waitUntil([&] { return ends == 1; }, std::chrono::seconds(30)));
    ASSERT_GT(shown.size(), 5u);
    EXPECT_LE(shown.size(), 59u);  // frame 0 showed before playing
    EXPECT_EQ(std::int64_t(shown.size()), rig.player.presentedFrames());
    const auto again = std::adjacent_find(shown.begin(), shown.end(), [](int a, int b) { return b <= a; });
    EXPECT_EQ(again, shown.end()) << "frame " << *again << " followed by " << *std::next(again);
    EXPECT_EQ(shown.back(), 59);
}

TEST(MediaPlayer, PlaysItsSoundWhilePlayingAndNoneWhenPaused) {
    ASSERT_TRUE(SoundServerEnvironment::server && soundServer().ready());
    PlayerRig rig;
    ASSERT_TRUE(rig.item);
    MonitorRecording monitor(soundServer());
    ASSERT_TRUE(rig.seek(0));
    rig.player.play();
    // The sound starts once the server has its first buffer: listen until the
    // last half second is the tone (a loaded machine may take a while).
    std::vector<std::int16_t> heard;
    const auto lastHalfSecond = [&] { return heard.size() / 2 - 24000; };
    const bool sounded = waitUntil([&] {
        const auto more = monitor.take();
        heard.insert(heard.end(), more.begin(), more.end());
        return heard.size() >= 2 * 24000 && rms(heard, lastHalfSecond(), 24000) > 0.05;
    }, std::chrono::seconds(30));
    ASSERT_TRUE(sounded);
    EXPECT_TRUE(rig.player.playsSound());
    // The next half second, all of it while playing.
    const std::size_t from = heard.size();
    waitUntil([&] {
        const auto more = monitor.take();
        heard.insert(heard.end(), more.begin(), more.end());
        return heard.size() >= from + 2 * 24000;
    }, std::chrono::seconds(30));
    ASSERT_GE(heard.size(), from + 2 * 24000);
    EXPECT_GT(rms(heard, from / 2, 24000), 0.05);
    // The 1 kHz tone dominates (a loaded machine may let the stream stutter).
    EXPECT_GT(toneShare(heard, from / 2, 24000, 1000), 0.5);

    rig.player.pause();
    waitUntil([&] { monitor.take(); return false; }, std::chrono::milliseconds(400));
    heard.clear();
    waitUntil([&] {
        const auto more = monitor.take();
        heard.insert(heard.end(), more.begin(), more.end());
        return heard.size() >= 2 * 24000;
    }, std::chrono::seconds(30));
    ASSERT_GE(heard.size(), 2u * 24000);
    EXPECT_LT(rms(heard, 0, heard.size() / 2), 0.001);
}

TEST(MediaPlayer, PlaysSilentWithoutASoundServer) {
    if (!qEnvironmentVariableIsSet(kSilentChild)) {
        // The sound server is chosen once per process: this runs in a child.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kSilentChild, "1");
        env.insert("PULSE_SERVER", "unix:/nonexistent/pelmar-test-socket");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=MediaPlayer.PlaysSilentWithoutASoundServer"});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("no sound output")) << output.toStdString();
        return;
    }
    PlayerRig rig(1);
    ASSERT_TRUE(rig.item);
    ASSERT_TRUE(rig.seek(0));
    int ends = 0;
    QObject::connect(&rig.player, &Player::reachedEnd, [&] { ++ends; });
    rig.player.play();
    ASSERT_TRUE(waitUntil([&] { return ends == 1; }, std::chrono::seconds(30)));
    EXPECT_FALSE(rig.player.playsSound());
    EXPECT_EQ(rig.shown(), 29);
}

}  // namespace
