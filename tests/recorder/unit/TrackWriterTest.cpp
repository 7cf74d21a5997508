// Track writers: retiming onto the output timeline, the first screen sample
// at 0, the queue that drops instead of waiting, failures and finishing.
#include "recorder/RecorderFakes.h"
#include "recorder/core/TrackWriter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace pelmar::test {
namespace {

using namespace std::chrono_literals;

// Supplies what a writer needs: a fake sink, a timeline starting at 100 s and an error callback.
// Samples go in through append, are retimed on the timeline and queued, and reach the sink apart
// from the caller; finish or cancel ends the track. The sink log is shared, so a test can hold or
// fail writes and still read the results although the writer owns the sink.
struct WriterFixture {
    std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
    std::shared_ptr<SharedTimeline> timeline = std::make_shared<SharedTimeline>(at(100));
    std::atomic<int> errors{0};
    std::optional<PlatformError> lastError;
    std::mutex errorMutex;

    // The callback captures the fixture by pointer, so the fixture must outlive the writer; tests
    // declare it first.
    std::unique_ptr<TrackWriter> make(bool anchors, QString name = QStringLiteral("screen")) {
        return std::make_unique<TrackWriter>(std::move(name), std::make_unique<FakeSink>(log), timeline,
                                             [this](const PlatformError& e) {
                                                 std::lock_guard lock(errorMutex);
                                                 lastError = e;
                                                 // Counted after the error is stored, so a test that
                                                 // has seen the count rise can read the error without
                                                 // taking the lock.
                                                 ++errors;
                                             },
                                             anchors);
    }
    // Carries only a duration, since the source time is passed to append separately.
    static TrackSample sample(MediaTime duration = {}) {
        TrackSample s;
        s.duration = duration;
        return s;
    }
};

TEST(TrackWriter, AnchorsTheFirstScreenSampleAndDropsPauses) {
    WriterFixture f;
    f.timeline->pause(at(105));
    f.timeline->resume(at(107));
    auto screen = f.make(true);
    screen->append(f.sample(), at(101.5));  // first: at 0 whatever its time
    screen->append(f.sample(), at(104));
    screen->append(f.sample(), at(106));    // inside the pause
    screen->append(f.sample(), at(108));
    ASSERT_TRUE(screen->finish(at(9)));
    ASSERT_EQ(f.log->written.size(), 3u);
    EXPECT_EQ(f.log->written[0], MediaTime{});
    // Only the first sample is moved to 0. Later ones keep their timeline times and are not
    // shifted by its 1.5 s: 104 - 100 = 4, and 108 - 100 less the 2 s pause = 6.
    EXPECT_NEAR(seconds(f.log->written[1]), 4, 1e-9);
    EXPECT_NEAR(seconds(f.log->written[2]), 6, 1e-9);
    EXPECT_EQ(f.log->finishedAt, at(9));

    // A microphone or camera keeps its own first time.
    WriterFixture g;
    auto camera = g.make(false, QStringLiteral("camera"));
    camera->append(g.sample(), at(101.5));
    ASSERT_TRUE(camera->finish(at(2)));
    EXPECT_NEAR(seconds(g.log->written[0]), 1.5, 1e-9);
}

TEST(TrackWriter, FinishEndsAtTheLaterOfLastSampleAndEnd) {
    for (const auto& [end, expected] : {std::pair{10.0, 10.0}, std::pair{9.5, 9.8}}) {
        WriterFixture f;
        auto mic = f.make(false, QStringLiteral("microphone"));
        mic->append(f.sample(at(0.8)), at(109));  // written at 9 s, lasting 0.8 s
        ASSERT_TRUE(mic->finish(at(end)));
        // The sample ends at 9 + 0.8 = 9.8 s. A requested end of 10 lies beyond that and stands;
        // 9.5 would cut the sample short, so 9.8 is used.
        EXPECT_NEAR(seconds(*f.log->finishedAt), expected, 1e-9);
    }
}

TEST(TrackWriter, NoSamplesAbandonsTheFile) {
    const struct {
        const char* track;
        bool anchors;
    } kEmptyTrackCases[] = {{"camera", false}, {"microphone", false}, {"screen", true}};
    for (const auto& c : kEmptyTrackCases) {
        WriterFixture f;
        auto writer = f.make(c.anchors, QString::fromLatin1(c.track));
        const auto finished = writer->finish(at(3));
        ASSERT_FALSE(finished) << c.track;
        EXPECT_EQ(finished.error(), RecorderError::noSamples(QString::fromLatin1(c.track))) << c.track;
        // An empty track is cancelled in the sink rather than finished, and the error names the
        // track.
        EXPECT_TRUE(f.log->cancelled) << c.track;
        EXPECT_FALSE(f.log->finishedAt) << c.track;
    }
}

TEST(TrackWriter, AFullQueueDropsAndCounts) {
    WriterFixture f;
    // Must be set before the first append, or the sink could drain samples and the counts below
    // would vary.
    f.log->hold = true;  // the encoder is stuck on its first sample
    auto screen = f.make(true);
    for (int i = 0; i < 10; ++i) screen->append(f.sample(), at(101 + i * 0.1));
    const TrackWriter::Counts counts = screen->counts();
    // Counts samples accepted, not samples encoded: the one stuck in the sink still takes up a
    // place, so exactly the queue's depth is accepted and the rest are dropped without blocking
    // append.
    EXPECT_EQ(counts.written, TrackWriter::queueDepth);
    EXPECT_EQ(counts.dropped, 10 - TrackWriter::queueDepth);
    // Finishing writes out what is queued, so the sink has to be let go first.
    f.log->release();
    ASSERT_TRUE(screen->finish(at(2)));
    EXPECT_EQ(f.log->written.size(), std::size_t(TrackWriter::queueDepth));
}

TEST(TrackWriter, AFailedWriteReportsOnceAndClosesTheWriter) {
    const struct {
        PlatformError failure;
        RecorderError::Kind finish;
    } kFailureCases[] = {
        {PlatformError::posix(EIO), RecorderError::Kind::writerFailed},
        {PlatformError::posix(ENOSPC), RecorderError::Kind::diskFull},
    };
    for (const auto& c : kFailureCases) {
        WriterFixture f;
        f.log->failAtWrite = 2;
        f.log->failure = c.failure;
        auto screen = f.make(true);
        screen->append(f.sample(), at(101));
        screen->append(f.sample(), at(102));
        // The write fails away from this thread. Without the wait, the third sample could be
        // accepted before the writer closes.
        ASSERT_TRUE(waitUntil([&] { return f.errors.load() == 1; }));
        screen->append(f.sample(), at(103));  // ignored: the writer is closed
        const auto finished = screen->finish(at(4));
        ASSERT_FALSE(finished);
        // The callback gets the platform error as it is, while finish sorts it into a kind: ENOSPC
        // becomes diskFull, EIO the general writerFailed.
        EXPECT_EQ(finished.error().kind, c.finish);
        EXPECT_EQ(f.errors.load(), 1);
        EXPECT_EQ(f.lastError, c.failure);
        EXPECT_EQ(f.log->written.size(), 1u);
        // The second sample was accepted before its write failed, so it counts here though the log
        // holds only one.
        EXPECT_EQ(screen->counts().written, 2);
    }
}

TEST(TrackWriter, SamplesTakenWhileTheSinkOpensAreWrittenOnceItIs) {
    WriterFixture f;
    std::mutex gate;
    std::unique_lock closed(gate);  // the sink opens only when the test lets it
    TrackWriter screen(
        QStringLiteral("screen"),
        [&]() -> std::expected<std::unique_ptr<TrackSink>, PlatformError> {
            // Blocks until the test unlocks the gate, which shows that neither the constructor nor
            // append waits for the sink to open.
            std::lock_guard open(gate);
            return std::make_unique<FakeSink>(f.log);
        },
        f.timeline, [&](const PlatformError&) { ++f.errors; }, true);
    for (int i = 0; i < 3; ++i) screen.append(f.sample(), at(101 + i));
    EXPECT_EQ(screen.counts().written, 3);
    EXPECT_EQ(f.log->count(), 0u);
    closed.unlock();
    // Waits for the result of opening, so the gate must be unlocked before this call.
    ASSERT_TRUE(screen.opened());
    ASSERT_TRUE(screen.finish(at(4)));
    ASSERT_EQ(f.log->written.size(), 3u);
    EXPECT_EQ(f.log->written[0], MediaTime{});
    EXPECT_NEAR(seconds(f.log->written[2]), 3, 1e-9);
    EXPECT_EQ(f.errors.load(), 0);
}

TEST(TrackWriter, ASinkThatCannotOpenIsToldByOpenedAndFinish) {
    WriterFixture f;
    TrackWriter screen(
        QStringLiteral("screen"),
        []() -> std::expected<std::unique_ptr<TrackSink>, PlatformError> {
            return std::unexpected(PlatformError::posix(ENOSPC));
        },
        f.timeline, [&](const PlatformError&) { ++f.errors; }, true);
    // Asking first makes sure the failure has closed the writer before the append below; otherwise
    // that sample might still be queued.
    const auto opened = screen.opened();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), PlatformError::posix(ENOSPC));
    screen.append(f.sample(), at(101));  // not taken: the writer is closed
    EXPECT_EQ(screen.counts().written, 0);
    const auto finished = screen.finish(at(2));
    ASSERT_FALSE(finished);
    EXPECT_EQ(f.errors.load(), 0);  // told once, to whoever opened it
    // Cancelling must still return when no sink was ever made and finish has already failed.
    screen.cancel();
}

TEST(TrackWriter, CancelDropsWhatIsQueued) {
    WriterFixture f;
    f.log->hold = true;
    auto screen = f.make(true);
    for (int i = 0; i < 3; ++i) screen->append(f.sample(), at(101 + i));
    // The release comes from another thread because cancel has to wait for the write in progress.
    // The delay lets cancel begin first, so the queued samples are discarded rather than written.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        f.log->release();
    });
    screen->cancel();
    releaser.join();
    EXPECT_TRUE(f.log->cancelled);
    EXPECT_LE(f.log->written.size(), 1u);  // at most the one already in the encoder
    // A cancelled writer can't be finished afterwards.
    EXPECT_FALSE(screen->finish(at(5)));
}

}  // namespace
}  // namespace pelmar::test
