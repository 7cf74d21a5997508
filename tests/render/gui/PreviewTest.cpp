#include "render/MediaFixtures.h"
#include "render/RenderFixtures.h"
#include "render/core/CoreImageVideoRenderer.h"
#include "render/core/PlayerItem.h"
#include "render/core/ProjectCompositor.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QProcess>
#include <atomic>
#include <limits>
#include <thread>

namespace pelmar {
namespace {

namespace fs = std::filesystem;
using test::qs;

// 64 x 64 like the grey movie, 20 frames at 30 a second: frame n is grey 4n.
fs::path greyCamera() {
    return test::media("grey-camera.mov",
                       test::lavfi("color=c=black:s=64x64:r=30,format=rgb24,geq=r='4*N':g='4*N':b='4*N'") +
                           QStringList{"-frames:v", "20", "-c:v", "libx264rgb", "-qp", "0", "-g", "10", "-pix_fmt",
                                       "bgr0"});
}
// A 1 kHz tone from 0.6 s on, silence before: lossless, so its first sample is exact.
fs::path lateTone() {
    return test::media("late-tone.m4a",
                       test::lavfi("aevalsrc=exprs='if(gte(n,28800),0.5*sin(2*PI*1000*t),0)':s=48000:d=2") +
                           QStringList{"-c:a", "alac"});
}

QImage grey(int n) {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(qRgb(4 * n, 4 * n, 4 * n));
    return image;
}

// The grey-coded frame number at `point` of a picture.
int frameAt(const QImage& picture, QPointF point) {
    return int(std::lround(qRed(picture.pixel(point.toPoint())) / 4.0));
}

VideoSegment segment(double start, double end, double speed = 1) {
    VideoSegment s;
    s.start = start;
    s.end = end;
    s.speed = speed;
    return s;
}

class PreviewTest : public ::testing::Test {
protected:
    std::shared_ptr<PlayerItem> build(const test::PackageContents& contents, RenderError* failure = nullptr) {
        const fs::path package = test::makePackage(home.path(), contents);
        auto session = RecordingSession::load(package);
        EXPECT_TRUE(session);
        if (!session) return nullptr;
        auto future = renderer.playerItem(session->loadProject(), *session);
        EXPECT_TRUE(test::waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(60)));
        const CoreImageVideoRenderer::PlayerItemResult result = future.result();
        if (!result) {
            if (failure) *failure = result.error();
            else ADD_FAILURE() << result.error().description().toStdString();
            return nullptr;
        }
        return *result;
    }

    // Where the screen's centre and the bubble's centre land in a frame.
    static QPointF screenCentre(const PlayerItem& item) {
        return QPointF(item.size().width() / 2.0, item.size().height() / 2.0);
    }
    static QPointF bubbleCentre(const PlayerItem& item) {
        const FrameRecipe& recipe = *item.composition().instructions.front().recipe;
        const QRectF bubble = recipe.bubbleRect();
        return QPointF(bubble.center().x(), recipe.stage().outputSize.height() - bubble.center().y());
    }

    test::TempHome home;
    CoreImageVideoRenderer renderer;
};

TEST_F(PreviewTest, ThreeSegmentsGiveThreeInstructionsCoveringTheOutput) {
    EditorProject project;
    project.segments = {segment(0, 0.5), segment(0.8, 1.2, 2), segment(1.5, 2)};
    project.camera.isVisible = false;
    const auto item = build({test::greyMovie(), {}, {}, project});
    ASSERT_TRUE(item);
    const QList<SegmentInstruction>& instructions = item->composition().instructions;
    ASSERT_EQ(instructions.size(), 3);
    std::int64_t at = 0;
    for (const SegmentInstruction& instruction : instructions) {
        EXPECT_EQ(instruction.start.value, at);
        EXPECT_EQ(instruction.requiredTracks, QList<int>{TrackId::screen});
        EXPECT_EQ(instruction.recipe, instructions.front().recipe);
        at += instruction.length.value;
    }
    EXPECT_EQ(at, item->composition().duration.value);
    EXPECT_NEAR(item->duration(), 0.5 + 0.2 + 0.5, 1e-9);
    EXPECT_EQ(instructions[1].rawStart, 0.8);
    EXPECT_EQ(instructions[1].rawPerOutputSecond, 2);
    EXPECT_FALSE(item->soundReader());  // no sound at all
}

TEST_F(PreviewTest, ACameraEndingInsideAPieceCoversItsShareThenHoldsItsLastFrame) {
    EditorProject project;
    project.segments = {segment(0.2, 1.2)};
    project.exportSettings.quality = ExportSettings::Quality::p720;
    const auto item = build({test::greyMovie(), {}, greyCamera(), project});
    ASSERT_TRUE(item);
    ASSERT_EQ(item->composition().video.size(), 2);
    const Composition::Track& camera = item->composition().video[1];
    ASSERT_EQ(camera.id, TrackId::camera);
    ASSERT_EQ(camera.inserts.size(), 1);
    const double end = camera.footage.duration;  // about 0.667 s
    EXPECT_EQ(camera.inserts[0].rawEnd, end);
    EXPECT_NEAR(camera.inserts[0].length.seconds(), end - 0.2, 1e-4);
    EXPECT_EQ(item->composition().instructions[0].requiredTracks, (QList<int>{TrackId::screen, TrackId::camera}));
    EXPECT_EQ(item->composition().instructions[0].leading->value(TrackId::camera).time, 0);

    // Played through: the bubble follows the camera to its last frame, then keeps it.
    auto reader = item->videoReader();
    ASSERT_TRUE(reader);
    ASSERT_TRUE((*reader)->seek(0));
    int lastCamera = -1;
    for (;;) {
        auto frame = (*reader)->next();
        ASSERT_TRUE(frame);
        if (!*frame) break;
        const double raw = 0.2 + (*frame)->time;
        EXPECT_EQ(frameAt((*frame)->image, screenCentre(*item)), int(std::floor(raw * 30 + 1e-6))) << raw;
        const int bubble = frameAt((*frame)->image, bubbleCentre(*item));
        if (raw < 19.0 / 30) EXPECT_EQ(bubble, int(std::floor(raw * 30 + 1e-6))) << raw;
        else EXPECT_EQ(bubble, 19) << raw;
        lastCamera = bubble;
        if (std::abs((*frame)->time - 0.75) < 1e-9)  // the camera has ended: its last frame stays
            (*frame)->image.save(qs(test::outputDir() / "preview-held-camera.png"));
    }
    EXPECT_EQ(lastCamera, 19);
}

TEST_F(PreviewTest, AHiddenBubbleLeavesTheCameraOut) {
    EditorProject project;
    project.camera.isVisible = false;
    const auto item = build({test::greyMovie(), {}, greyCamera(), project});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->composition().video.size(), 1);
    EXPECT_EQ(item->composition().instructions[0].requiredTracks, QList<int>{TrackId::screen});
    EXPECT_FALSE(item->composition().instructions[0].leading->contains(TrackId::camera));
}

TEST_F(PreviewTest, ADelayedScreenShowsItsFirstFrameDuringTheLeadIn) {
    const auto item = build({test::delayedGreyMovie(), {}, {}, EditorProject{}});
    ASSERT_TRUE(item);
    EXPECT_NEAR(item->composition().instructions[0].leading->value(TrackId::screen).time, 0.5, 1e-9);
    for (const auto& [t, expected] : {std::pair{0.0, 0}, std::pair{0.3, 0}, std::pair{0.5, 0}, std::pair{1.0, 15}}) {
        auto frame = item->frame(t);
        ASSERT_TRUE(frame) << frame.error().description().toStdString();
        EXPECT_EQ(frameAt(*frame, screenCentre(*item)), expected) << t;
    }
    for (const auto& [t, expected] : {std::pair{item->duration(), 63}, std::pair{1e9, 63}, std::pair{-1.0, 0},
                                      std::pair{std::nan(""), 0}}) {
        auto frame = item->frame(t);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frameAt(*frame, screenCentre(*item)), expected) << t;
    }
}

TEST_F(PreviewTest, A4kProjectPreviewsAt1080Lines) {
    EditorProject project;
    project.exportSettings.quality = ExportSettings::Quality::k4;
    const auto item = build({test::greyMovie(), {}, {}, project});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->size().height(), 1080);
    auto frame = item->frame(0.5);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->height(), 1080);
    auto small = item->frame(0.5, 360);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->height(), 360);
    auto reader = item->videoReader(2160);  // never above the item's own
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->size(), item->size());
}

TEST_F(PreviewTest, FailuresComeBackAsTheFirstStepsError) {
    RenderError failure;
    EXPECT_FALSE(build({test::soundOnlyMovie(), {}, {}, EditorProject{}}, &failure));
    EXPECT_EQ(failure, RenderError::noVideoTrack());
}

// What a frame shows of the screen and the camera; -1 for a missing frame.
struct Shown {
    int screen = -1;
    int camera = -1;
    bool operator==(const Shown&) const = default;
};

TEST_F(PreviewTest, CompositorHoldsFramesByTheRules) {
    // The delayed screen (first frame at 0.5 s) and a camera of 20 frames.
    const auto item = build({test::delayedGreyMovie(), {}, greyCamera(), EditorProject{}});
    ASSERT_TRUE(item);
    const SegmentInstruction* instruction = &item->composition().instructions[0];
    const auto show = [&](const ProjectCompositor& compositor, double t, int screen, int camera,
                          const SegmentInstruction* with) {
        ProjectCompositor::Request request{t, with, {}, nullptr};
        if (screen >= 0) request.sources.insert(TrackId::screen, grey(screen));
        if (camera >= 0) request.sources.insert(TrackId::camera, grey(camera));
        auto frame = compositor.compose(request);
        if (!frame) return Shown{};
        return Shown{frameAt(*frame, screenCentre(*item)), frameAt(*frame, bubbleCentre(*item))};
    };

    // Rows whose answer does not depend on what other requests delivered,
    // asked from four threads at once of one compositor.
    struct Row {
        double t;
        int screen, camera;  // delivered, -1 for none
        const SegmentInstruction* instruction;
        Shown expected;
    };
    const std::vector<Row> rows = {
        {1.0, 15, 7, instruction, {15, 7}},        // both delivered
        {1.5, 30, 12, instruction, {30, 12}},
        {0.2, -1, 3, instruction, {0, 3}},         // before the screen's first frame: its first frame
        {0.2, -1, 3, nullptr, {}},                 // not our instruction: missing frame
    };
    ProjectCompositor shared(std::make_shared<Composition>(item->composition()));
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 12; ++round) {
                const Row& row = rows[std::size_t(thread + round) % rows.size()];
                if (!(show(shared, row.t, row.screen, row.camera, row.instruction) == row.expected)) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);

    // In order on a fresh compositor: nothing delivered yet holds the first
    // frames; afterwards the last delivered ones, whatever their time, so
    // after a seek into a gap the held frame comes from before the seek.
    ProjectCompositor fresh(std::make_shared<Composition>(item->composition()));
    EXPECT_EQ(show(fresh, 1.0, -1, -1, instruction), (Shown{0, 0}));
    EXPECT_EQ(show(fresh, 1.2, 21, 5, instruction), (Shown{21, 5}));
    EXPECT_EQ(show(fresh, 1.9, -1, -1, instruction), (Shown{21, 5}));
    EXPECT_EQ(show(fresh, 0.7, -1, -1, instruction), (Shown{21, 5}));  // a seek back into a gap
    EXPECT_EQ(show(fresh, 0.2, -1, -1, instruction), (Shown{0, 5}));   // the screen's lead-in
    EXPECT_EQ(fresh.lastSeen(TrackId::screen).pixel(0, 0), grey(21).pixel(0, 0));

    // Without a first screen frame nothing can be drawn.
    auto leading = std::make_shared<LeadingFrames>();
    const SegmentInstruction bare(instruction->start, instruction->length, instruction->requiredTracks,
                                  instruction->recipe, 0, 1, leading);
    EXPECT_EQ(show(fresh, 1.0, -1, 4, &bare), Shown{});
    EXPECT_EQ(show(fresh, 1.0, 16, -1, &bare).screen, 16);  // and no bubble: no first camera frame
}

// The grey frame number the screen shows at raw time `raw`.
int greyAt(double raw) { return std::min(63, int(std::floor(raw * 30 + 1e-6))); }

TEST_F(PreviewTest, ReadersSeekAndStepOnTheGrid) {
    EditorProject project;
    project.segments = {segment(0, 0.5), segment(0.8, 2.0, 2)};
    const auto item = build({test::greyMovie(), {}, {}, project});
    ASSERT_TRUE(item);
    const auto raw = [&](double t) { return t < 0.5 ? t : 0.8 + (t - 0.5) * 2; };
    auto made = item->videoReader(360);
    ASSERT_TRUE(made);
    PlayerItem::VideoReader& reader = **made;
    EXPECT_EQ(reader.size().height(), 360);

    // Exact: the frame of the time asked for, then every 1/60 s.
    for (const double t : {0.0, 0.25, 0.5, 0.85, 0.95}) {
        ASSERT_TRUE(reader.seek(t));
        for (int step = 0; step < 8; ++step) {
            auto frame = reader.next();
            ASSERT_TRUE(frame && *frame) << t;
            const double time = t + step / 60.0;
            EXPECT_NEAR((*frame)->time, time, 1e-9);
            EXPECT_EQ(frameAt((*frame)->image, QPointF(reader.size().width() / 2.0, 180)), greyAt(raw(time)))
                << time;
        }
    }
    // A time between grid points shows the grid frame before it.
    ASSERT_TRUE(reader.seek(0.3 + 0.5 / 60));
    EXPECT_NEAR((*reader.next())->time, 0.3, 1e-9);

    // Coarse: a frame within the tolerance, showing its own time's picture.
    for (const double t : {0.4, 1.1}) {
        ASSERT_TRUE(reader.seek(t, 0.25, 0.25));
        auto frame = reader.next();
        ASSERT_TRUE(frame && *frame);
        EXPECT_GE((*frame)->time, t - 0.25 - 1e-9);
        EXPECT_LE((*frame)->time, t + 0.25 + 1e-9);
        EXPECT_NEAR((*frame)->time * 60, std::round((*frame)->time * 60), 1e-6);
        EXPECT_EQ(frameAt((*frame)->image, QPointF(reader.size().width() / 2.0, 180)), greyAt(raw((*frame)->time)));
        if (t == 0.4) {
            EXPECT_NEAR((*frame)->time, 20 / 60.0, 1e-9);  // the key frame of 10/30 s, decoded first
        }
    }

    // The end: the last grid frame before the duration, then nothing.
    ASSERT_TRUE(reader.seek(item->duration()));
    auto last = reader.next();
    ASSERT_TRUE(last && *last);
    EXPECT_NEAR((*last)->time, std::ceil(item->duration() * 60 - 1e-6) / 60 - 1 / 60.0, 1e-9);
    auto after = reader.next();
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
    EXPECT_EQ(item->status(), PlayerItem::Status::readyToPlay);
}

// Playing reads every grid frame, 60 a second, but draws one only for a new
// screen picture or, at most 30 times a second, for a move of the pointer
// over it; the others repeat the picture drawn before. A drawn frame is
// what a single fresh frame at its time shows.
TEST_F(PreviewTest, EachPictureIsDrawnOnceAndThePointerMovesAtTheMoviesRate) {
    // 64 x 64, two pictures a second: frame n (at n/2 s) is grey 40n.
    const fs::path slow =
        test::media("slow.mov", test::lavfi("color=c=black:s=64x64:r=2,format=rgb24,geq=r='40*N':g='40*N':b='40*N'") +
                                    QStringList{"-frames:v", "4", "-c:v", "libx264rgb", "-qp", "0", "-pix_fmt", "bgr0"});
    QList<CursorSample> wandering;
    for (int i = 0; i <= 60; ++i) wandering.append({i / 30.0, {0.2 + i / 100.0, 0.3 + i / 200.0}, false, false});
    struct Case {
        const char* what;
        fs::path screen;
        QList<CursorSample> cursor;
        int drawn;  // of the first 60 grid frames
    };
    for (const Case& c : {Case{"30 fps, pointer moving", test::greyMovie(), wandering, 30},
                          Case{"30 fps, no pointer", test::greyMovie(), {}, 30},
                          Case{"2 fps, pointer moving", slow, wandering, 30},
                          Case{"2 fps, no pointer", slow, {}, 2}}) {
        SCOPED_TRACE(c.what);
        RecordingSession session;
        session.cursor = c.cursor;
        const fs::path package = test::makePackage(home / c.what, {c.screen, {}, {}, EditorProject{}, session});
        auto loaded = RecordingSession::load(package);
        ASSERT_TRUE(loaded);
        auto future = renderer.playerItem(loaded->loadProject(), *loaded);
        ASSERT_TRUE(test::waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(future.result());
        const std::shared_ptr<PlayerItem> item = *future.result();
        auto made = item->videoReader();
        ASSERT_TRUE(made);
        ASSERT_TRUE((*made)->seek(0));
        int drawn = 0;
        QImage before;
        for (int k = 0; k < 60; ++k) {
            auto frame = (*made)->next();
            ASSERT_TRUE(frame && *frame) << k;
            const PlayerItem::Frame& f = **frame;
            ASSERT_EQ(f.same, k > 0 && f.image.cacheKey() == before.cacheKey()) << k;
            drawn += !f.same;
            // Some against a fresh frame (each opens the movie again). With
            // nothing moving, a repeat is the very picture of its time.
            if (k % 20 < 2 && (!f.same || c.cursor.isEmpty())) {
                auto fresh = item->frame(f.time);
                ASSERT_TRUE(fresh) << k;
                EXPECT_EQ(f.image, *fresh) << k;
            }
            before = f.image;
        }
        EXPECT_EQ(drawn, c.drawn);
        // A seek always draws its first frame.
        ASSERT_TRUE((*made)->seek(0.5));
        auto first = (*made)->next();
        ASSERT_TRUE(first && *first);
        EXPECT_FALSE((*first)->same);
    }
}

TEST_F(PreviewTest, SoundOfASpedUpPieceKeepsItsPitchAndPlace) {
    // Silence to 0.6 s, then 1 kHz; the second piece plays at twice the speed.
    EditorProject project;
    project.segments = {segment(0, 0.5), segment(0.8, 2.0, 2)};
    const auto item = build({test::greyMovie(), lateTone(), {}, project});
    ASSERT_TRUE(item);
    auto reader = item->soundReader();
    ASSERT_TRUE(reader);
    const std::int64_t placed = item->audio().tracks[0].placements[1].at;  // where the export places the piece
    EXPECT_EQ(placed, 24000);

    const auto readAll = [&](PlayerItem::SoundReader& reader) {
        std::vector<std::int16_t> all, chunk(2 * 1000);
        for (;;) {
            auto got = reader.read(chunk.data(), 1000);
            EXPECT_TRUE(got);
            if (!got || *got == 0) break;
            all.insert(all.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(*got) * 2);
        }
        return all;
    };
    const auto firstSound = [](const std::vector<std::int16_t>& stereo) {
        for (std::size_t i = 0; 2 * i < stereo.size(); ++i)
            if (std::abs(stereo[2 * i]) > 30) return std::int64_t(i);
        return std::int64_t(-1);
    };
    const std::vector<std::int16_t> whole = readAll(*reader);
    EXPECT_EQ(std::int64_t(whole.size() / 2), item->audio().length);
    EXPECT_NEAR(double(firstSound(whole)), double(placed), 1.0);
    EXPECT_LT(test::rms(whole, 0, 24000), 1e-4);  // silence where nothing plays
    EXPECT_GT(test::toneShare(whole, 26000, 4800, 1000), 0.9);

    reader->seek(0.25);
    const std::vector<std::int16_t> later = readAll(*reader);
    EXPECT_EQ(std::int64_t(later.size() / 2), item->audio().length - 12000);
    EXPECT_NEAR(double(firstSound(later)), double(placed - 12000), 1.0);
    EXPECT_GT(test::toneShare(later, 14000, 4800, 1000), 0.9);
}

struct PreviewToolRun {
    int code = -1;
    std::string out;
};

PreviewToolRun previewTool(const QStringList& args) {
    const test::Run run = test::run(QStringLiteral(PELMAR_RENDER_TOOL), args);
    return {run.code, run.out.toStdString()};
}

TEST_F(PreviewTest, PreviewFramesAgreeWithTheExportAndLeaveDrawnMarksOut) {
    EditorProject project = test::fullProject();
    project.exportSettings.quality = ExportSettings::Quality::p1080;
    const RecordingSession session = test::fullSession();
    const fs::path package = test::makePackage(home.path(), {test::screenMovie(), {}, {}, project, session});
    const fs::path out = home / "preview.png";
    const PreviewToolRun run = previewTool({"preview-frame", qs(package), "1.5", qs(out)});
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.out, "wrote " + out.string() + "\n");
    const QImage preview = QImage(qs(out)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(preview.height(), 1080);

    // The export's frames from the same screen picture at the same raw time.
    const auto screenTrack = test::footage(package / "screen.mov", false, MediaKind::movie);
    ASSERT_TRUE(screenTrack);
    HeldFrames held(*screenTrack);
    ASSERT_TRUE(held.open(1.5));
    const QImage screen = *held.frame(1.5);
    const auto exported = [&](const EditorProject& p) {
        return test::exportFrame(p, ExportSettings::Quality::p1080, 1.5, session, screen, QImage());
    };
    const QImage player = exported(project.playerProject());
    EditorProject bare = project;
    bare.marks.clear();
    EXPECT_GE(test::psnr(preview, player), 45);
    EXPECT_LT(test::psnr(preview, exported(project)), 40);  // the drawn marks are not in the preview
    EXPECT_LT(test::psnr(preview, exported(bare)), 40);     // the blur is

    QImage sheet(preview.width() * 2 + 16, preview.height(), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, preview);
    painter.drawImage(preview.width() + 16, 0, exported(project));
    painter.end();
    sheet.save(qs(test::outputDir() / "preview-beside-export.png"));
}

TEST_F(PreviewTest, ToolWritesPreviewFramesAndSound) {
    EditorProject project;
    project.segments = {segment(0, 0.5), segment(1.0, 2.0, 2)};
    const fs::path package = test::makePackage(home.path(), {test::screenMovie(), {}, {}, project});
    const fs::path frame = home / "small.png", wav = home / "sound.wav";
    PreviewToolRun run = previewTool({"preview-frame", qs(package), "0.7", qs(frame), "--height", "360"});
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(QImage(qs(frame)).height(), 360);

    run = previewTool({"preview-audio", qs(package), qs(wav)});
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.out, "wrote " + wav.string() + "\n");
    const auto probe = test::ffprobe(wav);
    ASSERT_TRUE(probe);
    const QJsonObject* audio = probe->stream("audio");
    ASSERT_TRUE(audio);
    EXPECT_EQ((*audio)["sample_rate"].toString(), "48000");
    EXPECT_EQ((*audio)["channels"].toInt(), 2);
    EXPECT_EQ((*audio)["codec_name"].toString(), "pcm_s16le");
    const std::vector<std::int16_t> sound = test::decodedSound(wav);
    EXPECT_EQ(sound.size(), std::size_t(2 * 48000));  // 0.5 s + 1 s at twice the speed
    EXPECT_GT(test::toneShare(sound, 4800, 9600, 1000), 0.9);
    EXPECT_GT(test::toneShare(sound, 30000, 9600, 1000), 0.9);  // sped up, same pitch

    // No video track: the tool says why.
    const fs::path other = home / "other";
    const fs::path broken = test::makePackage(other, {test::soundOnlyMovie(), {}, {}, EditorProject{}});
    run = previewTool({"preview-frame", qs(broken), "0", qs(frame)});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "The recording has no video track.\n");
    run = previewTool({"preview-audio", qs(broken), qs(wav)});
    EXPECT_EQ(run.code, 1);
}

TEST_F(PreviewTest, AStoredSpeedOfAThousandthPlaysAtAQuarter) {
    // Read as stored, the 2 s clip would give 2000 s of sound (384 MB).
    EditorProject project;
    project.segments = {segment(0, 2, 0.001)};
    const fs::path package = test::makePackage(home.path(), {test::screenMovie(), {}, {}, project});
    const fs::path wav = home / "slow.wav";
    const PreviewToolRun run = previewTool({"preview-audio", qs(package), qs(wav)});
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(fs::file_size(wav), 44u + 8u * 48000 * 4) << "8 s of 16-bit stereo";
}

TEST_F(PreviewTest, SeeksIntoAMovieWithBFramesShowTheFrameOfTheirTime) {
    // Pictures that are never on screen at the target are not decoded on the
    // way there; the one on screen always is.
    const auto item = build({test::greyWithBFrames(), {}, {}, EditorProject{}});
    ASSERT_TRUE(item);
    for (int n = 0; n < 64; n += 3)
        for (const double t : {n / 30.0, (n + 0.5) / 30.0}) {
            auto frame = item->frame(t, 120);
            ASSERT_TRUE(frame) << t;
            EXPECT_EQ(frameAt(*frame, QPointF(frame->width() / 2.0, 60)), n) << t;
        }
}

// A scrub through one key frame span of a movie with B-frames: the coarse
// picture, the screen decoded on towards the time (all the way, or stopped
// after some pictures), then the exact frame; each step reads on from where
// the one before got to.
TEST_F(PreviewTest, AScrubDecodesOnTowardsEachTimeThenDrawsItsFrame) {
    const auto item = build({test::greyWithBFrames(), {}, {}, EditorProject{}});
    ASSERT_TRUE(item);
    auto made = item->videoReader(120);
    ASSERT_TRUE(made);
    PlayerItem::VideoReader& reader = **made;
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [t, stopAfter] :
         {std::pair{0.4, -1}, std::pair{0.75, 2}, std::pair{1.02, -1}, std::pair{1.51, 5}, std::pair{1.9, -1}}) {
        ASSERT_TRUE(reader.seek(t, inf, 0.25)) << t;
        auto coarse = reader.next();
        ASSERT_TRUE(coarse && *coarse) << t;
        EXPECT_LE((*coarse)->time, t) << t;
        int pictures = 0;
        auto approached = reader.approach(t, [&] { return ++pictures == stopAfter; });
        ASSERT_TRUE(approached) << t;
        EXPECT_EQ(*approached, stopAfter < 0) << t;
        ASSERT_TRUE(reader.seek(t)) << t;
        auto exact = reader.next();
        ASSERT_TRUE(exact && *exact) << t;
        EXPECT_NEAR((*exact)->time, std::floor(t * 60 + 1e-6) / 60, 1e-9) << t;
        EXPECT_EQ(frameAt((*exact)->image, QPointF((*exact)->image.width() / 2.0, 60)), greyAt(t)) << t;
    }
    EXPECT_EQ(item->status(), PlayerItem::Status::readyToPlay);
}

}  // namespace
}  // namespace pelmar
