// `pelmar --media-test` from outside, without a display: its exact lines and
// exit status on movies made by ffmpeg.
#include "compress/MediaFixtures.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

namespace fs = std::filesystem;

// The defaults stand for a run that never ended: a timeout returns an exit code of -1 and no
// lines, so the tests' own comparisons fail as well.
struct Outcome {
    int exitCode = -1;
    QStringList lines;
};

Outcome mediaTest(const QStringList& files) {
    Outcome run;
    QProcess pelmar;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these two variables the child can neither reach the display of whoever runs the
    // tests nor inherit a platform plugin picked for them. The rest of the environment is passed
    // on unchanged.
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    pelmar.setProcessEnvironment(env);
    // The arguments go as a list with no shell between, so a path with a space in it, such as
    // "tiny clip.mp4", arrives as one argument.
    pelmar.start(QString::fromLocal8Bit(std::getenv("PELMAR_BINARY")), QStringList{"--media-test"} + files);
    // This is also false when the program could not be started, so a wrong PELMAR_BINARY ends here
    // too. The second wait lets the killed child go before the QProcess is destroyed.
    if (!pelmar.waitForFinished(180000)) {
        pelmar.kill();
        pelmar.waitForFinished(5000);
        ADD_FAILURE() << "pelmar --media-test did not finish";
        return run;
    }
    EXPECT_EQ(pelmar.exitStatus(), QProcess::NormalExit);
    run.exitCode = pelmar.exitCode();
    // Skipping empty parts drops the empty string after the last newline, so the tests can count
    // lines exactly.
    run.lines = QString::fromUtf8(pelmar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return run;
}

// These two lines come first with or without files; what is said about a movie follows them, from
// index 2 on.
const QStringList kConversionLines{"convert: orientation-6 photo came out 20x40",
                                   "audio: random bytes named .mp3 left alone"};

class MediaTestMode : public ::testing::Test {
protected:
    // The self-tests leave nothing in the scratch folder.
    void TearDown() override { EXPECT_TRUE(entryNames(home_ / ".cache/pelmar/tmp/pelmar-work").empty()); }
    TempHome home_;
};

TEST_F(MediaTestMode, WithoutFilesOnlyTheConversionsAreChecked) {
    const Outcome run = mediaTest({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, kConversionLines);
}

TEST_F(MediaTestMode, AMovieIsMadeSmallerAtEveryLevel) {
    const fs::path clip = home_ / "clip.mov";
    // A low CRF, the fastest preset and uncompressed PCM sound make a wasteful source, which
    // leaves room for a gain even at the light level.
    ASSERT_TRUE(ffmpeg(movingPicture("640x360", 30, 2) + tone(2) +
                           QStringList{"-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "14",
                                       "-c:a", "pcm_s16le"},
                       clip));
    const Outcome run = mediaTest({qs(clip)});
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 5) << run.lines.join('\n').toStdString();
    EXPECT_EQ(run.lines.mid(0, 2), kConversionLines);
    const QString before = QString::number(fs::file_size(clip));
    const QStringList names{"Light", "Balanced", "Strong"};
    for (int i = 0; i < 3; ++i) {
        // The size before must match to the byte. The size after is captured and only has to be
        // smaller, and the new length may lie anywhere from 2.00 to 2.09 seconds.
        const QRegularExpression line("^video " + names[i] + ": " + before +
                                      R"( -> (\d+) bytes, 1 video track, 2\.0\ds of 2\.00s$)");
        const QRegularExpressionMatch match = line.match(run.lines[2 + i]);
        ASSERT_TRUE(match.hasMatch()) << run.lines[2 + i].toStdString();
        EXPECT_LT(match.captured(1).toLongLong(), before.toLongLong());
    }
}

TEST_F(MediaTestMode, ATinyMovieGivesNoSmallerFileAtAnyLevel) {
    const fs::path tiny = home_ / "tiny clip.mp4";
    // Five frames of one grey at a high CRF leave next to nothing to save.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=64x36:r=5:d=1", "-c:v", "libx264", "-crf", "40"}, tiny));
    const Outcome run = mediaTest({qs(tiny)});
    // One status covers the whole run, yet the first level without a gain does not end it: the
    // other two still report.
    EXPECT_EQ(run.exitCode, 1);
    const QString tail = " (" + QString::number(fs::file_size(tiny)) + " bytes)";
    const QStringList expected = kConversionLines + QStringList{"video Light: no smaller file from tiny clip.mp4" + tail,
                                                                "video Balanced: no smaller file from tiny clip.mp4" + tail,
                                                                "video Strong: no smaller file from tiny clip.mp4" + tail};
    EXPECT_EQ(run.lines, expected);
}

}  // namespace
}  // namespace pelmar::test
