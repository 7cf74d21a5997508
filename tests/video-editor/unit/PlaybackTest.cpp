// The playback engine on fake players (the seek chain, installs, the end,
// shutdown), the model's transport, and the output time of a recording time.
#include "video-editor/EditorFixtures.h"

#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

// Runs the engine on two fake players and records what it reports: tick times in times, the number
// of ends in ends. No seek finishes by itself here, so a test decides with finishSeek when the
// engine may go on.
struct EngineRig {
    EngineRig() : engine([] { return std::make_unique<FakePlayer>(); }) {
        engine.onTime = [this](double t) { times.push_back(t); };
        engine.onEnd = [this] { ++ends; };
    }
    // Both lookups ask the engine afresh, and a finished install exchanges the two roles. A test
    // that must follow one particular player across a swap keeps its address, as before does in
    // the install test.
    FakePlayer& active() { return static_cast<FakePlayer&>(*engine.activePlayer()); }
    FakePlayer& idle() { return static_cast<FakePlayer&>(*engine.idlePlayer()); }
    // Installs `item` at `time`; the outcome once the test has finished the seek.
    std::optional<PlaybackEngine::InstallOutcome>* install(const std::shared_ptr<PlayerItem>& item, double time,
                                                           bool* cancelled = nullptr) {
        // The outcome lives in its own heap block because the engine's callback keeps the bare
        // address. A second install may grow the vector while the first is still pending, and the
        // block does not move with it.
        outcomes.push_back(std::make_unique<std::optional<PlaybackEngine::InstallOutcome>>());
        auto* outcome = outcomes.back().get();
        // The time and the cancel check go in as functions, so the engine can ask for them later
        // than this call. The flag is read through its pointer, which lets a test cancel an
        // install already under way; a null pointer means not cancelled.
        engine.install(
            item, [time] { return time; }, [cancelled] { return cancelled && *cancelled; },
            [outcome](PlaybackEngine::InstallOutcome result) { *outcome = result; });
        return outcome;
    }

    PlaybackEngine engine;
    std::vector<double> times;
    int ends = 0;
    std::vector<std::unique_ptr<std::optional<PlaybackEngine::InstallOutcome>>> outcomes;
};

TEST(Engine, TwentySeeksDuringACoarseSeekGiveOneCoarseAndOneExact) {
    EngineRig rig;
    rig.engine.seek(1, false);
    // The requests run from 1.1 to 3 while the seek to 1 is still in flight, and each replaces the
    // one waiting, so 3 alone is left. The first finishSeek sends the coarse seek to 3, the second
    // the exact one to 3, and the third ends the chain.
    for (int i = 1; i <= 20; ++i) rig.engine.seek(1 + i * 0.1, false);
    rig.active().finishSeek();
    rig.active().finishSeek();
    rig.active().finishSeek();
    constexpr double before = PlaybackEngine::coarseBefore;
    const std::vector<FakePlayer::SeekRequest> expected{{1, before, 0.25}, {3, before, 0.25}, {3, 0, 0}};
    EXPECT_EQ(rig.active().seeks(), expected);
    EXPECT_FALSE(rig.active().seekWaiting());
}

TEST(Engine, AFrameStepReplacesAPendingCoarseSeekAndNeedsNoFollowUp) {
    EngineRig rig;
    rig.engine.seek(1, false);
    rig.engine.seek(2, false);
    // The exact request takes the waiting place of 2, which therefore never reaches the player.
    // Since 2.5 is then reached with zero tolerance, finishing it starts nothing more.
    rig.engine.seek(2.5, true);
    rig.active().finishSeek();
    rig.active().finishSeek();
    const std::vector<FakePlayer::SeekRequest> expected{{1, PlaybackEngine::coarseBefore, 0.25}, {2.5, 0, 0}};
    EXPECT_EQ(rig.active().seeks(), expected);
    EXPECT_FALSE(rig.active().seekWaiting());
}

TEST(Engine, ANewerRequestEndsAnExactFollowUpAtOnce) {
    EngineRig rig;
    rig.engine.seek(1, false);
    rig.active().finishSeek();  // the follow-up to 1 starts
    // Unlike a coarse seek, which is waited out, an exact follow-up gives way: the request for 2
    // reaches the player with no finishSeek in between. Otherwise scrubbing would stall behind a
    // precise picture that is no longer wanted.
    rig.engine.seek(2, false);
    constexpr double before = PlaybackEngine::coarseBefore;
    std::vector<FakePlayer::SeekRequest> expected{{1, before, 0.25}, {1, 0, 0}, {2, before, 0.25}};
    EXPECT_EQ(rig.active().seeks(), expected);
    settle();  // the ended follow-up's answer starts nothing
    EXPECT_EQ(rig.active().seeks(), expected);
    rig.active().finishSeek();
    rig.active().finishSeek();
    expected.push_back({2, 0, 0});
    EXPECT_EQ(rig.active().seeks(), expected);
    EXPECT_FALSE(rig.active().seekWaiting());
}

TEST(Engine, SeekTimesLieOnAGridOf600) {
    EngineRig rig;
    rig.engine.seek(1.0 / 7, true);
    // 600 / 7 is about 85.71, which rounds to 86; cutting off the fraction would give 85. The
    // expected value is the same division, so the two doubles can be compared exactly.
    EXPECT_EQ(rig.active().seeks().back().time, 86.0 / 600);
}

TEST(Engine, AnInstallWhilePlayingGoesOnPlayingTheNewItem) {
    EngineRig rig;
    FakePlayer* before = &rig.active();
    rig.engine.play();
    const auto item = placeholderItem();
    auto* outcome = rig.install(item, 3);
    // An install seeks the idle player with zero tolerance from the start, with no coarse step
    // before it, while the active player goes on showing the old item.
    EXPECT_EQ(rig.idle().seeks().back(), (FakePlayer::SeekRequest{3, 0, 0}));
    EXPECT_EQ(&rig.active(), before);  // nothing swaps before the picture is there
    rig.idle().finishSeek();
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->kind, PlaybackEngine::InstallOutcome::Kind::installed);
    EXPECT_NE(&rig.active(), before);
    EXPECT_EQ(rig.active().currentItem(), item);
    EXPECT_TRUE(rig.active().isPlaying());
    EXPECT_FALSE(before->isPlaying());
    EXPECT_FALSE(before->currentItem());
    EXPECT_EQ(rig.engine.surface()->player(), &rig.active());
    // No tick has come from the new player yet, so the position has to be taken from the install
    // time.
    EXPECT_EQ(rig.engine.position(), 3);
    // Ticks come from the new player only.
    before->tick(9);
    rig.active().tick(3.5);
    EXPECT_EQ(rig.times, std::vector<double>{3.5});
}

TEST(Engine, AnInstallWhilePausedStaysPaused) {
    EngineRig rig;
    auto* outcome = rig.install(placeholderItem(), 1);
    rig.idle().finishSeek();
    ASSERT_TRUE(*outcome);
    EXPECT_FALSE(rig.active().isPlaying());
    rig.active().tick(1.2);
    EXPECT_TRUE(rig.times.empty());  // no reports while paused
}

TEST(Engine, ACancelledOrFailedInstallKeepsTheShownItem) {
    EngineRig rig;
    const auto shown = placeholderItem();
    rig.install(shown, 0);
    rig.idle().finishSeek();
    rig.engine.play();

    bool cancelled = false;
    auto* outcome = rig.install(placeholderItem(), 2, &cancelled);
    // The flag turns true after the seek has begun, and that seek then succeeds. The engine
    // therefore has to check for cancelling again when the seek ends, before it swaps the players.
    cancelled = true;
    rig.idle().finishSeek();
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->kind, PlaybackEngine::InstallOutcome::Kind::cancelled);
    EXPECT_EQ(rig.active().currentItem(), shown);
    EXPECT_TRUE(rig.active().isPlaying());
    EXPECT_FALSE(rig.idle().currentItem());

    outcome = rig.install(placeholderItem(), 2);
    // The player's error has to be set before the seek is reported as failed, because the outcome
    // takes its text at that moment.
    rig.idle().fail(QStringLiteral("Reading the recording failed: broken"));
    rig.idle().finishSeek(false);
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->kind, PlaybackEngine::InstallOutcome::Kind::failed);
    EXPECT_EQ((*outcome)->error, QStringLiteral("Reading the recording failed: broken"));
    EXPECT_EQ(rig.active().currentItem(), shown);

    // The same idle player is used again, this time without an error of its own. The outcome must
    // carry the general text and not the message left from the previous install.
    outcome = rig.install(placeholderItem(), 2);
    rig.idle().finishSeek(false);
    EXPECT_EQ((*outcome)->error, PlaybackEngine::unplayableText());
}

TEST(Engine, ANewerInstallInterruptsAnOlderOne) {
    EngineRig rig;
    bool olderCancelled = false;
    auto* older = rig.install(placeholderItem(), 1, &olderCancelled);
    olderCancelled = true;  // the rebuild moved on
    const auto newer = placeholderItem();
    // Both installs use the idle player, so the second one's seek breaks off the first one's. The
    // answer to the broken-off seek arrives through the event loop, hence the settle before the
    // older outcome is read.
    auto* latest = rig.install(newer, 2);
    settle();  // the older seek ends unfinished
    ASSERT_TRUE(*older);
    EXPECT_EQ((*older)->kind, PlaybackEngine::InstallOutcome::Kind::cancelled);
    // A cancelled install normally empties the idle player. Here that player already holds the
    // newer item, so the older install's late answer must leave it alone.
    EXPECT_EQ(rig.idle().currentItem(), newer);
    rig.idle().finishSeek();
    EXPECT_EQ((*latest)->kind, PlaybackEngine::InstallOutcome::Kind::installed);
    EXPECT_EQ(rig.active().currentItem(), newer);
}

TEST(Engine, OnlyTheInstalledItemsEndCounts) {
    EngineRig rig;
    rig.install(placeholderItem(), 0);
    rig.idle().finishSeek();
    rig.active().end();
    EXPECT_EQ(rig.ends, 1);
    // After the swap the idle player is the one that was active at first; its end must not be
    // taken for the end of the shown item.
    rig.idle().end();
    EXPECT_EQ(rig.ends, 1);
}

TEST(Engine, ShutdownDetachesEverything) {
    EngineRig rig;
    rig.install(placeholderItem(), 0);
    rig.idle().finishSeek();
    rig.engine.play();
    rig.engine.pause();
    rig.engine.shutdown();
    rig.active().tick(1);
    rig.active().end();
    EXPECT_TRUE(rig.times.empty());
    EXPECT_EQ(rig.ends, 0);
    EXPECT_FALSE(rig.active().currentItem());
    EXPECT_FALSE(rig.idle().currentItem());
    EXPECT_EQ(rig.engine.surface()->player(), nullptr);
    EXPECT_TRUE(rig.engine.surface()->frame().isNull());
}

// --- Output time ------------------------------------------------------------

struct OutputTimeCase {
    // A speed of 0 gives the same output times as a speed of 1, as the last row of the table
    // shows.
    double exportSpeed;
    double raw;
    double output;
};

// The kept parts are 0 to 4 at speed 1 and 6 to 10 at speed 2, so they last 4 + 2 = 6 seconds. Raw
// 5 lies in the cut and gives 4, raw 8 gives 4 + 2 / 2 = 5, and raw 12 gives the end, 6. Export
// speed 2 halves these results.
const OutputTimeCase kOutputTimeCases[] = {
    {1, 5, 4}, {1, 8, 5}, {1, 12, 6}, {1, -1, 0}, {1, 0, 0}, {1, 2, 2},
    {2, 5, 2}, {2, 8, 2.5}, {2, 12, 3},
    {0, 5, 4}, {0, 8, 5}, {0, 12, 6},
};

TEST(OutputTime, OfARecordingTime) {
    EditorProject project;
    project.segments = {VideoSegment{QUuid::createUuid(), 0, 4, 1}, VideoSegment{QUuid::createUuid(), 6, 10, 2}};
    for (const OutputTimeCase& row : kOutputTimeCases) {
        project.exportSettings.speed = row.exportSpeed;
        EXPECT_DOUBLE_EQ(project.outputTime(row.raw, 12), row.output)
            << "export speed " << row.exportSpeed << ", raw " << row.raw;
    }
}

// Segments play in list order, which need not be time order.
TEST(OutputTime, InvertsSourceTimeInsideKeptSegments) {
    EditorProject project;
    project.segments = {VideoSegment{QUuid::createUuid(), 6, 10, 2}, VideoSegment{QUuid::createUuid(), 1, 3, 0.5}};
    // Before the export speed, the first segment listed fills output 0 to 2 and the second 2 to 6.
    // Raw 9 is then 1.5 / 1.5 = 1, and raw 1.5 is (2 + 1) / 1.5 = 2.
    project.exportSettings.speed = 1.5;
    // These times all lie inside a segment. A time in a cut would not come back, since the whole
    // cut falls on one output time.
    for (const double raw : {6.5, 9.0, 1.5, 2.9})
        EXPECT_NEAR(*project.sourceTime(project.outputTime(raw, 12), 12), raw, 1e-12);
}

// --- The model's transport -------------------------------------------------

TEST(Transport, PlayRewindsOnlyWithinTheLastTwoHundredthsOfASecond) {
    Package package(12);
    EditorRig rig(package.session);
    rig.installLatest();
    VideoEditorModel& model = *rig.model;
    // 11.99 is close enough to the end for play to start over from 0; 11.97 further down is not,
    // and playing goes on from there.
    model.seek(12 - 0.01);
    model.play();
    EXPECT_EQ(model.playhead(), 0);
    EXPECT_TRUE(model.isPlaying());
    model.togglePlay();
    EXPECT_FALSE(model.isPlaying());
    EXPECT_FALSE(rig.active().isPlaying());
    model.seek(12 - 0.03);
    model.play();
    EXPECT_DOUBLE_EQ(model.playhead(), 12 - 0.03);
}

TEST(Transport, SeekClampsToTheRecording) {
    Package package(12);
    EditorRig rig(package.session);
    rig.model->seek(-3);
    EXPECT_EQ(rig.model->playhead(), 0);
    rig.model->seek(20);
    EXPECT_EQ(rig.model->playhead(), 12);
}

TEST(Transport, FrameStepsStayInsideTheOutput) {
    Package package(12);
    EditorRig rig(package.session);
    rig.installLatest();
    VideoEditorModel& model = *rig.model;
    model.step(-1);
    EXPECT_EQ(model.playhead(), 0);
    // A step that cannot move the playhead still sends an exact seek, here to 0.
    EXPECT_EQ(rig.active().seeks().back(), (FakePlayer::SeekRequest{0, 0, 0}));
    rig.active().finishSeek();
    model.edit(std::nullopt, [](EditorProject& p) {
        p.segments = {VideoSegment{QUuid::createUuid(), 5, 8, 1}, VideoSegment{QUuid::createUuid(), 0, 3, 1}};
    });
    // The end of the kept material is where the last segment listed ends, 3, and not the greatest
    // recording time kept, which is 8.
    EXPECT_EQ(model.endOfKept(), 3);
    model.step(30);  // raw 0 plays at output 3, after the first segment listed
    // Thirty frames are one second of output: 3 + 1 = 4, which is one second into the second
    // segment listed, so raw 1.
    EXPECT_DOUBLE_EQ(model.playhead(), 1);
    rig.active().finishSeek();
    model.seek(8);  // output 6, the end
    model.step(1);
    EXPECT_EQ(model.playhead(), 3);  // the end of the output is the end of the last segment listed
    rig.active().finishSeek();
    // The playhead counts recording time and the player output time, so the same place is 3 for
    // the model and 6 for the player.
    EXPECT_EQ(rig.active().seeks().back(), (FakePlayer::SeekRequest{6, 0, 0}));
}

TEST(Transport, PlayingFollowsThePlayerAndStopsAtTheEnd) {
    Package package(12);
    EditorRig rig(package.session);
    rig.installLatest();
    VideoEditorModel& model = *rig.model;
    model.edit(std::nullopt, [](EditorProject& p) {
        p.segments = {VideoSegment{QUuid::createUuid(), 0, 4, 1}, VideoSegment{QUuid::createUuid(), 6, 10, 2}};
    });
    model.play();
    rig.active().tick(5);
    // Output 5 is one second past the first segment's 4, and at speed 2 that second covers two of
    // the recording: 6 + 2 = 8.
    EXPECT_DOUBLE_EQ(model.playhead(), 8);
    rig.active().tick(100);  // past the kept material: the playhead stays
    EXPECT_DOUBLE_EQ(model.playhead(), 8);
    rig.active().end();
    EXPECT_FALSE(model.isPlaying());
    EXPECT_EQ(model.playhead(), 10);
    // A later rebuild does not start playing.
    model.edit(std::nullopt, [](EditorProject& p) { p.background.padding = 0.3; });
    // The rebuild after an edit waits on a timer, so the rig's clock has to move on before there
    // is a new item to install.
    rig.timers.advance(150ms);
    rig.installLatest();
    EXPECT_FALSE(rig.active().isPlaying());
}

TEST(Transport, NothingPlaysWithoutVideo) {
    Package package(0);
    EditorRig rig(package.session);
    // A recording of length 0 has nothing to play, and the toggle must leave the model stopped.
    rig.model->togglePlay();
    EXPECT_FALSE(rig.model->isPlaying());
}

}  // namespace
