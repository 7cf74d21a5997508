#include "render/MediaFixtures.h"
#include "render/RenderFixtures.h"
#include "render/core/CoreImageVideoRenderer.h"
#include "render/core/ExportWriter.h"
#include "shell/core/CaptureLibrary.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using test::qs;

struct Exported {
    CoreImageVideoRenderer::RenderResult result;
    std::vector<double> progress;
    bool progressOnMainThread = true;
};

Exported exportMovie(const fs::path& package, const fs::path& destination) {
    const auto session = RecordingSession::load(package);
    EXPECT_TRUE(session);
    CoreImageVideoRenderer renderer;
    Exported exported;
    auto future = renderer.render(session->loadProject(), *session, destination, [&](double p) {
        exported.progress.push_back(p);
        exported.progressOnMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    EXPECT_TRUE(test::waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(120)));
    exported.result = future.result();
    return exported;
}

std::string failureText(const CoreImageVideoRenderer::RenderResult& result) {
    if (result) return {};
    if (const auto* error = std::get_if<RenderError>(&result.error())) return error->description().toStdString();
    return "cancelled";
}

// Steps of at least 0.005 up to 0.99 at most, then 1.0.
void expectProgress(const std::vector<double>& progress) {
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.back(), 1.0);
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_LE(progress[i], 0.99);
        EXPECT_GE(progress[i] - (i ? progress[i - 1] : 0.0), 0.005 - 1e-12);
    }
}

// The screen movie with a tone, a 440 Hz microphone and a shorter camera;
// "Coral" at 720 lines with a zoom, a text mark, the pointer and a click.
EditorProject coralProject() {
    EditorProject p;
    p.background.presetName = QStringLiteral("Coral");
    p.exportSettings.quality = ExportSettings::Quality::p720;
    p.zooms = {ZoomSegment{QUuid(), 0.6, 1.8, 1.6, {0.4, 0.4}, false, true}};
    p.marks = {test::timed({Mark::Kind::text, {600, 300}, {}, {}, QStringLiteral("Exported"), 0x2A2E35, 12}, 0, 2)};
    return p;
}

RecordingSession pointerSession() {
    RecordingSession session;
    session.duration = 2;
    session.screenSize = {1280, 720};
    for (int i = 0; i <= 20; ++i)
        session.cursor.append({i * 0.1, {0.3 + 0.01 * i, 0.4}, i == 8, false});
    return session;
}

class ExportTest : public ::testing::Test {
protected:
    test::TempHome home;
};

TEST_F(ExportTest, Mp4HasTheRecipesFramesAndTheMixedSound) {
    const EditorProject project = coralProject();
    const fs::path package = test::makePackage(
        home.path(), {test::screenMovie(), test::micSound(), test::cameraMovie(), project, pointerSession()});
    const fs::path movie = home / "Take.mp4";
    std::vector<std::string> names = test::entryNames(home.path());
    const Exported exported = exportMovie(package, movie);
    ASSERT_TRUE(exported.result) << failureText(exported.result);
    expectProgress(exported.progress);
    EXPECT_TRUE(exported.progressOnMainThread);
    names.push_back("Take.mp4");  // and no temporary file
    std::sort(names.begin(), names.end());
    EXPECT_EQ(test::entryNames(home.path()), names);

    // What ffprobe says, not our reader.
    const auto probe = test::ffprobe(movie);
    ASSERT_TRUE(probe);
    const QJsonObject* video = probe->stream("video");
    const QJsonObject* audio = probe->stream("audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ((*video)["codec_name"].toString(), "h264");
    EXPECT_EQ((*video)["width"].toInt(), 1156);
    EXPECT_EQ((*video)["height"].toInt(), 720);
    EXPECT_EQ((*video)["pix_fmt"].toString(), "yuv420p");
    EXPECT_EQ((*video)["r_frame_rate"].toString(), "30/1");
    EXPECT_EQ((*video)["nb_frames"].toString(), "60");
    EXPECT_EQ((*video)["bit_rate"].toString().toLongLong() > 0, true);
    // The screen's colours, untagged (BT.601) as the ffmpeg command wrote
    // them: kept, and the matrix they are in now said.
    const auto screenProbe = test::ffprobe(test::screenMovie());
    ASSERT_TRUE(screenProbe && screenProbe->stream("video"));
    EXPECT_EQ((*screenProbe->stream("video"))["color_space"].toString(), "");
    EXPECT_EQ((*video)["color_space"].toString(), "smpte170m");
    EXPECT_EQ((*video)["color_range"].toString(), "tv");  // limited, as it was, now said too
    for (const char* key : {"color_transfer", "color_primaries"})
        EXPECT_EQ((*video)[key].toString(), (*screenProbe->stream("video"))[key].toString()) << key;
    EXPECT_EQ((*audio)["codec_name"].toString(), "aac");
    EXPECT_EQ((*audio)["sample_rate"].toString(), "48000");
    EXPECT_EQ((*audio)["channels"].toInt(), 2);
    const std::vector<double> times = test::videoTimes(movie);
    ASSERT_EQ(times.size(), 60u);
    for (std::size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], k / 30.0, 1e-3) << k;
    const auto boxes = test::topLevelBoxes(movie);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
    EXPECT_LT(moov, mdat);

    // Frames decoded by ffmpeg against the recipe's frames from the same sources.
    const RecordingSession session = *RecordingSession::load(package);
    auto stage = FrameRecipe::makeStage(project, QSizeF(1280, 720), QSize(1156, 720));
    ASSERT_TRUE(stage);
    const FrameRecipe recipe(project, session, std::move(*stage));
    const std::vector<int> picks{0, 20, 29, 45, 59};
    const auto decoded = test::decodedFrames(movie, picks, {1156, 720});
    const auto screens = test::decodedFrames(test::screenMovie(), picks, {1280, 720});
    const auto cameras = test::decodedFrames(test::cameraMovie(), {0, 20, 29}, {320, 240});  // held after its end
    ASSERT_EQ(decoded.size(), picks.size());
    ASSERT_EQ(screens.size(), picks.size());
    ASSERT_EQ(cameras.size(), 3u);
    QImage sheet(4 * 289 + 40, 2 * 180 + 30, QImage::Format_RGB32);
    sheet.fill(QColor(40, 40, 44));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < 5; ++i) {
        const int k = picks[std::size_t(i)];
        const QImage expected = recipe.image(screens[i], cameras[std::min(i, 2)], k / 30.0);
        EXPECT_GE(test::lumaPsnr(decoded[i], expected), 35) << "frame " << k;
        EXPECT_GE(test::psnr(decoded[i], expected), 32) << "frame " << k;  // colours close too
        if (k == 0) {
            const QRgb corner = decoded[i].pixel(4, 4);
            EXPECT_NEAR(qRed(corner), 232, 5);
            EXPECT_NEAR(qGreen(corner), 112, 5);
            EXPECT_NEAR(qBlue(corner), 90, 5);
        }
        if (i < 4) {
            painter.drawImage(QRectF(10 + i * 299, 10, 289, 180), decoded[i]);
            painter.drawImage(QRectF(10 + i * 299, 200, 289, 180), expected);
        }
    }
    painter.end();
    sheet.save(qs(test::outputDir() / "export-contact-sheet.png"));

    // The screen's 1 kHz and the microphone's 440 Hz, mixed.
    const auto sound = test::decodedSound(movie);
    ASSERT_GE(sound.size(), 2u * 96000 - 4096);
    EXPECT_GT(test::toneShare(sound, 24000, 48000, 1000), 0.2);
    EXPECT_GT(test::toneShare(sound, 24000, 48000, 440), 0.2);
}

// Frame `index` of a movie's video as 4:2:0 samples, as ffmpeg decodes them.
std::vector<std::uint8_t> yuvFrame(const fs::path& file, int index) {
    const test::Run decoded =
        test::run("ffmpeg", {"-v", "error", "-nostdin", "-i", qs(file), "-vf", QStringLiteral("select='eq(n\\,%1)'").arg(index),
                             "-vsync", "passthrough", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    return {decoded.out.begin(), decoded.out.end()};
}

// A screen in BT.601 (untagged, as the ffmpeg command writes it) or in
// BT.709 is exported in its own matrix, tagged with it: a frame of the screen alone
// keeps its samples, and a frame with a click ring drawn over it has the
// same samples where the ring is not, so nothing shifts as rings come and go.
TEST_F(ExportTest, TheScreensMatrixIsKeptOnFramesAloneAndDrawnOver) {
    const QStringList bt709{"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
    const struct {
        const char* name;
        QStringList tags;
        const char* matrix;  // the movie's matrix tag
    } cases[] = {{"untagged", {}, "smpte170m"}, {"bt709", bt709, "bt709"}};
    EditorProject project;
    project.background.presetName = QStringLiteral("None");
    project.background.padding = 0;
    project.background.cornerRadius = 0;
    project.autoZoomEnabled = false;
    project.cursor.look = CursorStyle::Look::hidden;
    project.exportSettings.quality = ExportSettings::Quality::p720;
    RecordingSession session;
    session.duration = 1;
    session.screenSize = {1280, 720};
    for (int i = 0; i <= 10; ++i) session.cursor.append({i * 0.1, {0.1, 0.1}, i == 5, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path screen = test::media(std::string("flat-") + c.name + ".mov",
                                            test::lavfi("color=c=0xC03020:s=1280x720:r=30:d=1") + test::h264 + c.tags);
        ASSERT_FALSE(screen.empty());
        const fs::path folder = home / c.name;
        fs::create_directories(folder);
        const fs::path package = test::makePackage(folder, {screen, {}, {}, project, session});
        const fs::path movie = folder / "Take.mp4";
        const Exported exported = exportMovie(package, movie);
        ASSERT_TRUE(exported.result) << failureText(exported.result);

        const auto probe = test::ffprobe(movie), screenProbe = test::ffprobe(screen);
        ASSERT_TRUE(probe && probe->stream("video") && screenProbe && screenProbe->stream("video"));
        EXPECT_EQ((*probe->stream("video"))["color_space"].toString(), c.matrix);
        EXPECT_EQ((*probe->stream("video"))["color_range"].toString(), "tv");
        for (const char* key : {"color_transfer", "color_primaries"})
            EXPECT_EQ((*probe->stream("video"))[key].toString(), (*screenProbe->stream("video"))[key].toString())
                << key;

        // Frame 0 is the screen alone; frame 16 (0.53 s) has the ring of the click at 0.5 s.
        const std::vector<std::uint8_t> source = yuvFrame(screen, 0), alone = yuvFrame(movie, 0),
                                        ringed = yuvFrame(movie, 16);
        const std::size_t luma = 1280 * 720, chroma = luma / 4;
        ASSERT_EQ(source.size(), luma * 3 / 2);
        ASSERT_EQ(alone.size(), source.size());
        ASSERT_EQ(ringed.size(), source.size());
        const std::size_t y = 600 * 1280 + 1000, uv = 300 * 640 + 500;  // far from the ring
        for (const std::size_t at : {y, luma + uv, luma + chroma + uv}) {
            EXPECT_NEAR(alone[at], source[at], 1) << at;
            EXPECT_NEAR(ringed[at], alone[at], 1) << at;
        }
        int ring = 0;
        for (int row = 0; row < 160; ++row)
            for (int x = 40; x < 220; ++x)
                ring = std::max(ring, std::abs(int(ringed[std::size_t(row * 1280 + x)]) - int(alone[std::size_t(row * 1280 + x)])));
        EXPECT_GT(ring, 20) << "the ring shows";
    }
}

// Styled frames without a camera are drawn in 4:2:0 from the screen's own
// planes: they look as the recipe's frames from the same pictures, the
// pointer and a click ring included.
TEST_F(ExportTest, StyledFramesWithoutACameraAreTheRecipes) {
    EditorProject project;  // "Sage gradient", padding, rounded corners, shadow
    project.autoZoomEnabled = false;
    project.exportSettings.quality = ExportSettings::Quality::p720;
    const fs::path package = test::makePackage(home.path(), {test::screenMovie(), {}, {}, project, pointerSession()});
    const fs::path movie = home / "Take.mp4";
    const Exported exported = exportMovie(package, movie);
    ASSERT_TRUE(exported.result) << failureText(exported.result);

    const QSize size = OutputSize::of(project, {1280, 720});
    const RecordingSession session = *RecordingSession::load(package);
    auto stage = FrameRecipe::makeStage(project, QSizeF(1280, 720), size);
    ASSERT_TRUE(stage);
    const FrameRecipe recipe(project, session, std::move(*stage));
    const std::vector<int> picks{0, 27, 45};  // 27: the ring of the click at 0.8 s
    const auto decoded = test::decodedFrames(movie, picks, size);
    const auto screens = test::decodedFrames(test::screenMovie(), picks, {1280, 720});
    ASSERT_EQ(decoded.size(), picks.size());
    ASSERT_EQ(screens.size(), picks.size());
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const QImage expected = recipe.image(screens[i], {}, picks[i] / 30.0);
        EXPECT_GE(test::lumaPsnr(decoded[i], expected), 35) << "frame " << picks[i];
        EXPECT_GE(test::psnr(decoded[i], expected), 32) << "frame " << picks[i];
    }
    decoded[1].save(qs(test::outputDir() / "export-styled-yuv.png"));
}

TEST_F(ExportTest, MovIsHevcTaggedForQuickTimeAndNeverReplacesAFile) {
    EditorProject project;
    project.exportSettings.format = ExportSettings::Format::mov;
    project.exportSettings.quality = ExportSettings::Quality::p720;
    project.segments = {VideoSegment{QUuid(), 0, 0.5, 1}};
    // No sound anywhere: no audio stream.
    const fs::path package = test::makePackage(home.path(), {test::greyMovie(), {}, {}, project});
    // Another program's files at the name and the first numbered one stay.
    test::writeFile(home / "Take.mov", "an older export");
    test::writeFile(home / "Take-2.mov", "another");
    const Exported exported = exportMovie(package, home / "Take.mov");
    ASSERT_TRUE(exported.result) << failureText(exported.result);
    const fs::path movie = home / "Take-3.mov";
    EXPECT_EQ(*exported.result, movie);
    EXPECT_EQ(test::readFile(home / "Take.mov"), "an older export");
    EXPECT_EQ(test::readFile(home / "Take-2.mov"), "another");

    const auto probe = test::ffprobe(movie);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->streams.size(), 1u);
    const QJsonObject* video = probe->stream("video");
    ASSERT_TRUE(video);
    EXPECT_EQ((*video)["codec_name"].toString(), "hevc");
    EXPECT_EQ((*video)["codec_tag_string"].toString(), "hvc1");
    EXPECT_EQ((*video)["nb_frames"].toString(), "15");
    EXPECT_EQ((*video)["color_space"].toString(), "bt709");
    EXPECT_EQ(probe->format["format_name"].toString(), "mov,mp4,m4a,3gp,3g2,mj2");
    const auto boxes = test::topLevelBoxes(movie);
    EXPECT_LT(std::find(boxes.begin(), boxes.end(), "moov"), std::find(boxes.begin(), boxes.end(), "mdat"));
}

TEST_F(ExportTest, PiecesOutOfOrderAtTheirSpeedsShowTheirSourceFramesAtEveryBoundary) {
    // The grey movie shows its frame number n as grey 4n. Three pieces in
    // stored order, not time order, one of them again over part of the
    // first, at speeds 2, 1 and 0.5, the whole at export speed 1.5. Once
    // more with B-frames, where the pictures between output frames are
    // left out of decoding.
    for (const auto& [source, name] : {std::pair{test::greyMovie(), "Take.mp4"},
                                       std::pair{test::greyWithBFrames(), "Take-b.mp4"}}) {
        SCOPED_TRACE(name);
        EditorProject project;
        project.exportSettings.quality = ExportSettings::Quality::p720;
        project.exportSettings.speed = 1.5;
        project.segments = {VideoSegment{QUuid(), 1.0, 1.6, 2}, VideoSegment{QUuid(), 0.2, 0.5, 1},
                            VideoSegment{QUuid(), 1.2, 1.5, 0.5}};
        const fs::path package = test::makePackage(home.path(), {source, {}, {}, project});
        const fs::path movie = home / name;
        const Exported exported = exportMovie(package, movie);
        ASSERT_TRUE(exported.result) << failureText(exported.result);

        // 0.6 / 3 + 0.3 / 1.5 + 0.3 / 0.75 = 0.2 + 0.2 + 0.4 = 0.8 s: 24 frames.
        const auto probe = test::ffprobe(movie);
        ASSERT_TRUE(probe);
        const QJsonObject* video = probe->stream("video");
        ASSERT_TRUE(video);
        EXPECT_EQ((*video)["nb_frames"].toString(), "24");
        EXPECT_NEAR((*video)["duration"].toString().toDouble(), 0.8, 1e-3);
        const std::vector<double> times = test::videoTimes(movie);
        ASSERT_EQ(times.size(), 24u);
        for (std::size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], k / 30.0, 1e-3) << k;

        // The source frame each output frame must show: the last one at or
        // before its raw time. A frame on a piece's first output time belongs
        // to that piece. The frames on both sides of every boundary.
        const struct {
            double output;  // where the piece starts
            double raw;     // the raw time it starts at
            double factor;  // raw seconds per output second
        } pieces[] = {{0, 1.0, 3}, {0.2, 0.2, 1.5}, {0.4, 1.2, 0.75}};
        const std::vector<int> picks{0, 3, 5, 6, 9, 11, 12, 17, 23};
        const int w = (*video)["width"].toInt(), h = (*video)["height"].toInt();
        const std::vector<QImage> frames = test::decodedFrames(movie, picks, {w, h});
        ASSERT_EQ(frames.size(), picks.size());
        for (std::size_t i = 0; i < picks.size(); ++i) {
            const double t = picks[i] / 30.0;
            const auto& piece = *std::find_if(std::rbegin(pieces), std::rend(pieces),
                                              [t](const auto& p) { return t >= p.output - 1e-9; });
            const double raw = piece.raw + (t - piece.output) * piece.factor;
            const int source = int(std::floor(raw * 30 + 1e-6));
            const int grey = qGray(frames[i].pixel(w / 2, h / 2));
            EXPECT_NEAR(grey, 4 * source, 2) << "output frame " << picks[i] << " (raw " << raw
                                             << ") shows source frame about " << grey / 4.0 << ", not " << source;
        }
    }
}

TEST_F(ExportTest, ARendererClosedMidwayLeavesNothingBehind) {
    EditorProject project;
    project.exportSettings.quality = ExportSettings::Quality::p720;
    const fs::path package = test::makePackage(home.path(), {test::screenMovie(), {}, {}, project});
    const auto session = RecordingSession::load(package);
    ASSERT_TRUE(session);
    const std::vector<std::string> before = test::entryNames(home.path());
    auto renderer = std::make_unique<CoreImageVideoRenderer>();
    bool started = false;
    auto future = renderer->render(project, *session, home / "Take.mp4", [&](double) { started = true; });
    ASSERT_TRUE(test::waitUntil([&] { return started; }, std::chrono::seconds(60)));
    renderer.reset();  // the editor window closes
    CoreImageVideoRenderer::pool().waitForDone();
    EXPECT_TRUE(future.isCanceled());
    EXPECT_EQ(test::entryNames(home.path()), before);
}

TEST_F(ExportTest, AnExportKilledMidwayLeavesAPartThatAStartRemovesOnceStale) {
    EditorProject project;
    project.exportSettings.quality = ExportSettings::Quality::p720;
    const fs::path package = test::makePackage(home.path(), {test::screenMovie(), {}, {}, project});
    const fs::path library = Capture::libraryFolder();
    fs::create_directories(library);
    QProcess exporting;
    exporting.start(QStringLiteral(PELMAR_RENDER_TOOL), {"export", qs(package), qs(library / "Take.mp4")});
    fs::path part;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const std::string& name : test::entryNames(library))
                if (name.ends_with(".part")) part = library / name;
            return !part.empty();
        },
        std::chrono::seconds(60)));
    ::kill(pid_t(exporting.processId()), SIGSTOP);
    const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), -1) << "a running export holds its file";

    exporting.kill();
    exporting.waitForFinished();
    EXPECT_TRUE(fs::exists(part)) << "killed midway, the file stays behind";
    EXPECT_FALSE(fs::exists(library / "Take.mp4"));
    EXPECT_EQ(Capture::removeStaleTemporaries(), 0) << "not yet a day old";
    const timespec dayAgo[2] = {{::time(nullptr) - 25 * 3600, 0}, {::time(nullptr) - 25 * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, part.c_str(), dayAgo, 0), 0);
    ::close(fd);
    EXPECT_EQ(Capture::removeStaleTemporaries(), 1);
    EXPECT_FALSE(fs::exists(part));
}

TEST(ExportWriter, FramesAndBitRate) {
    EXPECT_EQ(ExportWriter::frameCount(MediaTime{600000}), 300);  // 10 s
    EXPECT_EQ(ExportWriter::frameCount(MediaTime{1000}), 1);      // exactly half a frame rounds up
    EXPECT_EQ(ExportWriter::frameCount(MediaTime{999}), 1);       // shorter than 1/60 s: still one
    EXPECT_EQ(ExportWriter::frameCount(MediaTime{3000}), 2);
    EXPECT_EQ(ExportWriter::bitRate({1596, 1080}), 4136832);
    EXPECT_EQ(ExportWriter::bitRate({1920, 1080}), 4976640);
    EXPECT_EQ(ExportWriter::temporarySibling("/movies/Take.mp4", 0xabc), "/movies/.Take.mp4.00000abc.part");
    EXPECT_EQ(ExportWriter::numberedSibling("/movies/Take.mp4", 2), "/movies/Take-2.mp4");
    EXPECT_EQ(ExportWriter::numberedSibling("/movies/Take 1.2.mov", 13), "/movies/Take 1.2-13.mov");
}

}  // namespace
}  // namespace pelmar
