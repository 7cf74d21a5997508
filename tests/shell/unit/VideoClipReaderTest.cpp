// The movie module's clip reader behind the clip seam: frames in order from
// memory or a descriptor, seeks, picture sizes, and what it refuses.
#include "design/core/VideoClip.h"
#include "shell/VideoClips.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;

// Two seconds of ffmpeg's test pattern at 10 frames a second, in `path`'s container.
bool makeClipMovie(const fs::path& path, const QString& size = QStringLiteral("64x36")) {
    QProcess ffmpeg;
    // Two seconds at 10 frames a second make 20 frames, and -g 5 puts a keyframe at least every 5
    // frames, so every 0.5 s. The frame counts and seek rows below depend on these numbers.
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", QString("testsrc=size=%1:rate=10").arg(size),
                            "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "5",
                            QString::fromStdString(path.string())});
    // waitForFinished is also false when ffmpeg never started or ran past the 60 seconds, so a
    // machine without ffmpeg gives false here like a failed encode.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// A file that cannot be opened gives an empty array, the same value as an empty file.
QByteArray bytesOf(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads from the reader's current position until next() has no frame left, so the reader stands at
// its end afterwards and needs a seek before it is read again.
std::vector<double> timesOf(ClipReader& reader) {
    std::vector<double> times;
    while (std::optional<ClipFrame> frame = reader.next())
        times.push_back(frame->seconds);
    return times;
}

class VideoClipReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VideoClips::install(); }
    // The reader is process-wide, so an empty one is put in its place for the suites that run
    // after this one.
    static void TearDownTestSuite() { ClipReaders::install({}); }

    // A fatal failure in SetUp keeps the test body from running, so no test reads a clip that was
    // not made.
    void SetUp() override { ASSERT_TRUE(makeClipMovie(movie)) << "ffmpeg could not make the clip"; }

    test::TempHome home;
    // Built from `home`, so it must stay declared after it: members are initialised in order of
    // declaration.
    fs::path movie = home / "clip.mp4";
};

TEST_F(VideoClipReaderTest, ReadsEveryFrameInOrderFromBytesOrADescriptor) {
    auto fromBytes = ClipReaders::open(ClipSource{bytesOf(movie)});
    ASSERT_TRUE(fromBytes) << fromBytes.error().toStdString();
    EXPECT_EQ((*fromBytes)->size(), QSize(64, 36));
    EXPECT_NEAR((*fromBytes)->duration(), 2.0, 0.05);

    const int fd = ::open(movie.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The bytes stay empty here; the descriptor in the second field is the source.
    auto fromFile = ClipReaders::open(ClipSource{{}, fd});
    ::close(fd);  // the reader keeps its own descriptor
    ASSERT_TRUE(fromFile) << fromFile.error().toStdString();

    const std::vector<double> times = timesOf(**fromBytes);
    ASSERT_EQ(times.size(), 20u);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], 0.1 * double(i), 1e-6);
    // Compared exactly, without a tolerance: both sources hold the same movie and must give
    // identical times.
    EXPECT_EQ(timesOf(**fromFile), times);
}

TEST_F(VideoClipReaderTest, SeeksToTheFrameOnShow) {
    auto reader = ClipReaders::open(ClipSource{bytesOf(movie)});
    ASSERT_TRUE(reader);
    // A seek shows the last frame that starts at or before the asked time: 1.05 lies between the
    // frames at 1.0 and 1.1 and gives 1.0, and 0.49 gives 0.4. A time before the start, such as
    // -4, gives the first frame. One reader serves all rows, so the jumps go backwards as well as
    // forwards.
    struct SeekRow {
        double to;
        double shown;
    };
    // Keyframes every half second: the reader decodes forward from one.
    for (const SeekRow& row : {SeekRow{1.05, 1.0}, SeekRow{0.3, 0.3}, SeekRow{1.9, 1.9}, SeekRow{0, 0},
                               SeekRow{-4, 0}, SeekRow{0.49, 0.4}}) {
        ASSERT_TRUE((*reader)->seek(row.to)) << row.to;
        const std::optional<ClipFrame> frame = (*reader)->next();
        ASSERT_TRUE(frame) << row.to;
        EXPECT_NEAR(frame->seconds, row.shown, 1e-6) << row.to;
    }
    // Played to the end, a seek to the start plays it again: a loop.
    while ((*reader)->next()) {
    }
    ASSERT_TRUE((*reader)->seek(0));
    EXPECT_EQ(timesOf(**reader).size(), 20u);
}

TEST_F(VideoClipReaderTest, PicturesComeAtTheAskedSize) {
    // With false the picture fits inside the box: 64x36 in 32x32 is halved to 32x18. With true it
    // covers the box: the factor is 32/36, which makes 56.9, rounded to 57, by 32. The 640x360 row
    // shows that a clip is not enlarged.
    struct ScaleRow {
        ClipScale scale;
        QSize picture;
    };
    for (const ScaleRow& row : {ScaleRow{{}, {64, 36}}, ScaleRow{{{32, 32}, false}, {32, 18}},
                                ScaleRow{{{32, 32}, true}, {57, 32}}, ScaleRow{{{640, 360}, true}, {64, 36}}}) {
        auto reader = ClipReaders::open(ClipSource{bytesOf(movie)}, row.scale);
        ASSERT_TRUE(reader);
        const std::optional<ClipFrame> frame = (*reader)->next();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->image.size(), row.picture);
        EXPECT_EQ((*reader)->size(), QSize(64, 36)) << "the clip's own size stays";
    }
}

TEST_F(VideoClipReaderTest, RefusesWhatIsNoMp4OrQuickTimeMovie) {
    const fs::path matroska = home / "clip.mkv";
    ASSERT_TRUE(makeClipMovie(matroska));
    // The Matroska file holds the same H.264 video as the accepted clip, so only the container
    // differs. The empty array comes with no descriptor either, which leaves the source with
    // nothing to read.
    for (const QByteArray& bytes : {bytesOf(matroska), QByteArray("\x89PNG\r\n\x1a\n not really"), QByteArray()}) {
        const auto reader = ClipReaders::open(ClipSource{bytes});
        ASSERT_FALSE(reader);
        EXPECT_FALSE(reader.error().isEmpty());
    }
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    // Both ends are closed before the assertions, so a failing one leaves no descriptor open.
    const auto fromPipe = ClipReaders::open(ClipSource{{}, pipe[0]});
    ::close(pipe[0]);
    ::close(pipe[1]);
    ASSERT_FALSE(fromPipe);
    EXPECT_EQ(fromPipe.error(), QStringLiteral("the movie is not a regular file"));
}

}  // namespace
}  // namespace pelmar
