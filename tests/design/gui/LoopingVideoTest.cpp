// The looping video over a scripted clip: it plays its frames in order, starts
// over at the end, stops while hidden, fills its area and shows a still first
// frame for pictures.
#include "design/LoopingVideo.h"
#include "design/core/VideoClip.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

// What the scripted clips saw, shared with the test. Readers live on a
// worker and may outlive their view (and the test) by a frame: they share it.
struct ClipLog {
    std::atomic<int> opened{0};
    std::atomic<int> frames{0};
    std::atomic<int> seeks{0};
    std::mutex lock;
    ClipScale scale;
    std::optional<bool> descriptorOpen;  // whether a descriptor source was open at open time
};

// `count` frames 0.02 s apart, each top half red and bottom half blue.
class ScriptedClip final : public ClipReader {
public:
    ScriptedClip(std::shared_ptr<ClipLog> log, int count) : log_(std::move(log)), count_(count) {}
    QSize size() const override { return {160, 160}; }
    double duration() const override { return count_ * 0.02; }
    std::optional<ClipFrame> next() override {
        if (index_ >= count_)
            return std::nullopt;
        ++log_->frames;
        QImage image(160, 160, QImage::Format_RGB32);
        image.fill(Qt::blue);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 160; ++x)
                image.setPixel(x, y, qRgb(255, 0, 0));
        return ClipFrame{image, 0.02 * index_++};
    }
    bool seek(double seconds) override {
        ++log_->seeks;
        index_ = int(seconds / 0.02);
        return true;
    }

private:
    std::shared_ptr<ClipLog> log_;
    int count_;
    int index_ = 0;
};

class LoopingVideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClipReaders::install([shared = shared_](const ClipSource& source, const ClipScale& scale)
                                 -> std::expected<std::unique_ptr<ClipReader>, QString> {
            ClipLog& log = *shared;
            ++log.opened;
            {
                std::lock_guard guard(log.lock);
                log.scale = scale;
                if (source.fd >= 0)
                    log.descriptorOpen = ::fcntl(source.fd, F_GETFD) != -1;
            }
            if (source.bytes == "broken")
                return std::unexpected(QStringLiteral("not a movie"));
            return std::make_unique<ScriptedClip>(shared, 5);
        });
    }
    void TearDown() override {
        ClipReaders::install({});
        LoopingVideo::setStill(false);
    }

    std::shared_ptr<ClipLog> shared_ = std::make_shared<ClipLog>();
    ClipLog& log = *shared_;
};

TEST_F(LoopingVideoTest, PlaysInOrderAndStartsOver) {
    LoopingVideo video(ClipSource{"clip"});
    video.setFixedSize(320, 180);
    EXPECT_EQ(log.opened, 0) << "nothing opens before it shows";
    QList<std::pair<int, double>> shown;  // loop, time in the clip
    QObject::connect(&video, &LoopingVideo::frameShown, [&] { shown << std::pair(video.loops(), video.position()); });
    video.show();
    ASSERT_TRUE(test::waitUntil([&] { return video.loops() >= 2; }));
    EXPECT_TRUE(video.isPlaying());
    EXPECT_TRUE(video.hasPicture());
    EXPECT_EQ(log.opened, 1);
    EXPECT_GE(log.seeks, 2) << "back to the start at each end";
    // Loops follow one another; within one the times only grow (a late
    // frame may be skipped, never shown out of order).
    for (qsizetype i = 1; i < shown.size(); ++i) {
        ASSERT_GE(shown[i].first, shown[i - 1].first);
        if (shown[i].first == shown[i - 1].first)
            EXPECT_GT(shown[i].second, shown[i - 1].second);
    }
    {
        std::lock_guard guard(log.lock);
        EXPECT_EQ(log.scale.box, QSize(320, 180) * video.devicePixelRatioF());
        EXPECT_TRUE(log.scale.fill);
    }
}

TEST_F(LoopingVideoTest, StopsWhileHiddenAndGoesOnWhenShown) {
    LoopingVideo video(ClipSource{"clip"});
    video.setFixedSize(320, 180);
    video.show();
    ASSERT_TRUE(test::waitUntil([&] { return video.hasPicture(); }));
    video.hide();
    EXPECT_FALSE(video.isPlaying());
    // A decode under way may still come back; after that nothing more is read.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    const int read = log.frames;
    const double position = video.position();
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(log.frames, read);
    EXPECT_EQ(video.position(), position);

    video.show();
    EXPECT_TRUE(video.isPlaying());
    EXPECT_TRUE(test::waitUntil([&] { return log.frames > read; }));
}

TEST_F(LoopingVideoTest, FillsItsAreaCroppingTheOverflow) {
    LoopingVideo video(ClipSource{"clip"});
    video.setFixedSize(320, 180);
    video.show();
    ASSERT_TRUE(test::waitUntil([&] { return video.hasPicture(); }));
    const QImage drawn = video.grab().toImage();
    // The square picture covers the wide area: its middle band shows, red above blue.
    EXPECT_EQ(QColor(drawn.pixel(2, 2)), QColor(Qt::red));
    EXPECT_EQ(QColor(drawn.pixel(drawn.width() - 3, drawn.height() - 3)), QColor(Qt::blue));
}

TEST_F(LoopingVideoTest, EmptyWithoutAClipOrWhenItCannotOpen) {
    LoopingVideo none(std::nullopt);
    none.setFixedSize(320, 180);
    none.show();
    LoopingVideo broken(ClipSource{"broken"});
    broken.setFixedSize(320, 180);
    broken.show();
    ASSERT_TRUE(test::waitUntil([&] { return !broken.error().isEmpty(); }));
    EXPECT_EQ(broken.error(), QStringLiteral("not a movie"));
    EXPECT_FALSE(broken.hasPicture());
    EXPECT_FALSE(none.hasPicture());
    EXPECT_EQ(log.opened, 1) << "no clip, nothing opened";
    EXPECT_EQ(none.size(), QSize(320, 180));
}

TEST_F(LoopingVideoTest, ADescriptorSourceMayBeClosedByItsOwnerAtOnce) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    LoopingVideo video(ClipSource{{}, pipe[0]});
    ::close(pipe[0]);
    ::close(pipe[1]);
    video.setFixedSize(320, 180);
    video.show();
    ASSERT_TRUE(test::waitUntil([&] { return video.hasPicture(); }));
    std::lock_guard guard(log.lock);
    EXPECT_EQ(log.descriptorOpen, true) << "the view kept a descriptor of its own until the clip opened";
}

TEST_F(LoopingVideoTest, StillViewsShowTheFirstFrameAtOnce) {
    LoopingVideo::setStill(true);
    LoopingVideo video(ClipSource{"clip"});
    EXPECT_TRUE(video.hasPicture()) << "decoded while the view is made";
    EXPECT_EQ(video.position(), 0);
    video.setFixedSize(320, 180);
    video.show();
    EXPECT_FALSE(video.isPlaying());
    EXPECT_EQ(log.frames, 1);
}

}  // namespace
}  // namespace pelmar
