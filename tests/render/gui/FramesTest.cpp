#include "render/RenderFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <algorithm>
#include <thread>

namespace pelmar {
namespace {

using test::exportFrame;
using test::fullProject;
using test::fullSession;
using test::psnr;

// A project whose frame is the screen picture itself: no backdrop, no
// zoom, no bubble, no rings, an unsmoothed pointer.
EditorProject plainProject() {
    EditorProject p;
    p.background.presetName = QStringLiteral("None");
    p.camera.isVisible = false;
    p.cursor.smoothsMovement = false;
    p.cursor.highlightsClicks = false;
    p.exportSettings.quality = ExportSettings::Quality::p720;
    return p;
}

QImage plainFrame(const EditorProject& project, const RecordingSession& session, const QImage& screen,
                  const QImage& camera = {}, double t = 1) {
    auto stage = FrameRecipe::makeStage(project, screen.size(), screen.size());
    EXPECT_TRUE(stage);
    return FrameRecipe(project, session, std::move(*stage)).image(screen, camera, t);
}

QImage solid(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// The box around pixels of `frame` that differ from `ground` by more than `by` in some channel.
QRect changed(const QImage& frame, const QImage& ground, int by = 40) {
    QRect box;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb a = frame.pixel(x, y), b = ground.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > by || std::abs(qGreen(a) - qGreen(b)) > by ||
                std::abs(qBlue(a) - qBlue(b)) > by)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

TEST(FrameProbes, PointerNearTheTopLeftPointsDownRight) {
    RecordingSession session;
    session.cursor = {{0, {0.1, 0.1}, false, false}};
    const QImage grey = solid({1280, 720}, QColor(128, 128, 128));
    const QImage frame = plainFrame(plainProject(), session, grey);
    frame.save(QString::fromStdString((test::outputDir() / "render-probe-pointer.png").string()));
    const QRect arrow = changed(frame, grey);
    // The tip at (128, 72) in the picture, the body below and to the right.
    EXPECT_NEAR(arrow.top(), 72, 5);
    EXPECT_NEAR(arrow.left(), 128, 5);
    EXPECT_GT(arrow.bottom(), 72 + 25);
    EXPECT_GT(arrow.right(), 128 + 12);
    EXPECT_LT(arrow.bottom(), 72 + 45);
}

// Unscaled without a backdrop, the frame is the screen picture itself; what
// is drawn on it never reaches the picture the caller holds.
TEST(FrameProbes, PlainFrameIsTheScreenAndDrawingLeavesItAlone) {
    QImage screen(640, 360, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) screen.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    const QImage before = screen.copy();
    EXPECT_EQ(plainFrame(plainProject(), {}, screen), before);
    RecordingSession session;
    session.cursor = {{0, {0.5, 0.5}, false, false}};
    const QImage pointed = plainFrame(plainProject(), session, screen);
    EXPECT_FALSE(changed(pointed, before).isEmpty());
    EXPECT_EQ(screen, before);
}

TEST(FrameProbes, TopLeftBubbleSitsTopLeft) {
    EditorProject p = plainProject();
    p.camera.isVisible = true;
    p.camera.corner = CameraBubble::Corner::topLeft;
    const QImage grey = solid({1280, 720}, QColor(128, 128, 128));
    const QImage frame = plainFrame(p, {}, grey, solid({640, 360}, Qt::red));
    frame.save(QString::fromStdString((test::outputDir() / "render-probe-bubble.png").string()));
    // d = 228, margin 0.04 x 720 = 28.8 from the top and left edges.
    EXPECT_EQ(changed(frame, grey), QRect(29, 29, 228, 228));
    EXPECT_EQ(frame.pixel(29 + 114, 29 + 114), qRgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(30, 30), qRgb(128, 128, 128));  // outside the circle
}

TEST(FrameProbes, TextStartsAtItsPointCentredOnIt) {
    EditorProject p = plainProject();
    p.marks = {test::timed({Mark::Kind::text, {50, 80}, {}, {}, QStringLiteral("HHHH"), 0x000000, 6})};
    const QImage white = solid({1280, 720}, Qt::white);
    const QImage frame = plainFrame(p, {}, white);
    frame.save(QString::fromStdString((test::outputDir() / "render-probe-text.png").string()));
    const QRect ink = changed(frame, white);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.left(), 50, 4);
    // Capitals sit above the line box's centre by about half the descent.
    EXPECT_NEAR((ink.top() + ink.bottom()) / 2.0, 80, 5);
    EXPECT_GT(ink.height(), 12);  // 24 pixels of type
}

TEST(FrameProbes, BlurMarksPixellateInBlocksAndFade) {
    EditorProject p = plainProject();
    TimedMark blur = test::timed({Mark::Kind::blur, {760, 420}, {1160, 620}}, 1, 5);  // 400 x 200: blocks of 25
    blur.fadeIn = 1;
    p.marks = {blur};
    const QImage screen = test::syntheticScreen();
    const QImage full = plainFrame(p, {}, screen, {}, 3);
    const QImage half = plainFrame(p, {}, screen, {}, 1.5);
    full.save(QString::fromStdString((test::outputDir() / "render-probe-blur.png").string()));
    EXPECT_EQ(full.pixel(100, 100), screen.pixel(100, 100));
    // One block is one colour; the next block starts 25 pixels on.
    for (int x = 760; x < 785; ++x) EXPECT_EQ(full.pixel(x, 430), full.pixel(760, 430)) << x;
    EXPECT_NE(full.pixel(785, 430), full.pixel(760, 430));
    EXPECT_NE(full.pixel(760, 430), screen.pixel(760, 430));
    // Halfway through the fade-in: half of each.
    const QRgb s = screen.pixel(770, 430), b = full.pixel(770, 430), h = half.pixel(770, 430);
    EXPECT_NEAR(qRed(h), (qRed(s) + qRed(b)) / 2.0, 2);
    EXPECT_NEAR(qGreen(h), (qGreen(s) + qGreen(b)) / 2.0, 2);
    // Outside its times the picture is untouched.
    EXPECT_EQ(plainFrame(p, {}, screen, {}, 6), screen.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST(FrameProbes, ZoomShowsTheFocusedPartMagnified) {
    EditorProject p = plainProject();
    p.zooms = {ZoomSegment{QUuid(), 0, 10, 2, {1, 0}, false, true}};  // pushed into the top right
    QImage screen = solid({1280, 720}, Qt::black);
    {
        QPainter painter(&screen);
        painter.fillRect(QRect(640, 0, 640, 360), Qt::white);  // the top-right quarter
        painter.fillRect(QRect(960, 180, 4, 4), Qt::red);
    }
    const QImage frame = plainFrame(p, {}, screen, {}, 5);
    EXPECT_EQ(frame.pixel(5, 5), qRgb(255, 255, 255));
    EXPECT_EQ(frame.pixel(1274, 714), qRgb(255, 255, 255));
    // The red dot at the quarter's centre lands at the frame's centre, twice as large.
    EXPECT_EQ(frame.pixel(643, 363), qRgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(636, 356), qRgb(255, 255, 255));
}

TEST(FrameProbes, NoBubbleWithoutCameraOrWhenHidden) {
    EditorProject p = plainProject();
    p.camera.isVisible = true;
    const QImage grey = solid({1280, 720}, QColor(128, 128, 128));
    EXPECT_EQ(plainFrame(p, {}, grey), grey);
    p.camera.isVisible = false;
    EXPECT_EQ(plainFrame(p, {}, grey, solid({640, 360}, Qt::red)), grey);
}

TEST(FrameProbes, FadingMarkFadesAsOnePicture) {
    EditorProject p = plainProject();
    TimedMark arrow = test::timed({Mark::Kind::arrow, {100, 300}, {600, 300}, {}, {}, 0x000000, 12}, 0, 4);
    arrow.fadeIn = 2;
    p.marks = {arrow};
    const QImage white = solid({1280, 720}, Qt::white);
    const QImage frame = plainFrame(p, {}, white, {}, 1);  // opacity 0.5
    // Where the shaft runs under the head, the arrow is no darker than elsewhere.
    const int shaft = qRed(frame.pixel(300, 300)), underHead = qRed(frame.pixel(570, 300));
    EXPECT_NEAR(shaft, 128, 3);
    EXPECT_NEAR(underHead, shaft, 2);
}

TEST(FrameProbes, FadingMarkOnAHighDensityPainter) {
    // The editor draws marks on views with two device pixels to a point.
    QImage view(400, 200, QImage::Format_ARGB32_Premultiplied);
    view.setDevicePixelRatio(2);
    view.fill(Qt::white);
    {
        QPainter painter(&view);
        painter.scale(0.5, 0.5);  // mark coordinates at half size
        FrameRecipe::draw(Mark{.kind = Mark::Kind::arrow, .from = {20, 100}, .to = {340, 100}, .color = Qt::black,
                               .width = 12},
                          painter, 0.5);
    }
    // In device pixels the shaft runs along y = 100 and ends under the head near x = 340.
    EXPECT_NEAR(qRed(view.pixel(100, 100)), 128, 3);
    EXPECT_NEAR(qRed(view.pixel(300, 100)), 128, 3);
    EXPECT_EQ(view.pixel(100, 150), qRgb(255, 255, 255));
}

TEST(GoldenFrames, EveryLayerAt720pAnd1080p) {
    const struct {
        ExportSettings::Quality quality;
        const char* name;
        QSize size;
    } cases[] = {{ExportSettings::Quality::p720, "frame-720p", {1156, 720}},
                 {ExportSettings::Quality::p1080, "frame-1080p", {1734, 1080}}};
    for (const auto& c : cases) {
        const QImage frame = exportFrame(fullProject(), c.quality, 3.0);
        ASSERT_EQ(frame.size(), c.size);
        const std::string file = std::string("render-") + c.name + ".png";
        ASSERT_TRUE(frame.save(QString::fromStdString((test::outputDir() / file).string())));
        const std::filesystem::path golden = std::filesystem::path(std::getenv("PELMAR_SOURCE_DIR")) /
                                             "tests/render/golden" / (std::string(c.name) + ".png");
        if (std::getenv("PELMAR_UPDATE_GOLDEN")) {
            ASSERT_TRUE(frame.save(QString::fromStdString(golden.string())));
        }
        const QImage expected(QString::fromStdString(golden.string()));
        EXPECT_GE(psnr(frame, expected), 40) << c.name << ": compare " << file << " in " << test::outputDir();
    }
}

TEST(FrameRecipeThreads, FourThreadsGiveThePixelsOfOne) {
    EditorProject project = fullProject();
    project.exportSettings.quality = ExportSettings::Quality::p720;
    const QImage screen = test::syntheticScreen(), camera = test::syntheticCamera();
    auto stage = FrameRecipe::makeStage(project, screen.size(), OutputSize::of(project, screen.size()));
    ASSERT_TRUE(stage);
    const FrameRecipe recipe(project, fullSession(), std::move(*stage));
    constexpr int kFrames = 16;
    const auto time = [](int i) { return 0.5 + i * 0.27; };  // through fades, the zoom and the click ring
    std::vector<QImage> alone, together(kFrames);
    for (int i = 0; i < kFrames; ++i) alone.push_back(recipe.image(screen, camera, time(i)));
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n)
        threads.emplace_back([&, n] {
            for (int i = n; i < kFrames; i += 4) together[std::size_t(i)] = recipe.image(screen, camera, time(i));
        });
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(together[std::size_t(i)], alone[std::size_t(i)]) << i;
}

TEST(FrameRecipeSamples, RecipesOfOneSessionShareItsSamplesAndDrawAsFromSortedOnes) {
    EditorProject project = fullProject();
    project.exportSettings.quality = ExportSettings::Quality::p720;
    project.zooms.front().followsCursor = true;  // the zoom looks the pointer up too
    const QImage screen = test::syntheticScreen(), camera = test::syntheticCamera();
    const RecordingSession session = fullSession();  // in time order, as sessions are read
    RecordingSession shuffled = session;
    std::reverse(shuffled.cursor.begin(), shuffled.cursor.end());
    auto stage = FrameRecipe::makeStage(project, screen.size(), OutputSize::of(project, screen.size()));
    ASSERT_TRUE(stage);

    // Every rebuild of the preview makes a recipe: none of them copies the samples.
    const FrameRecipe first(project, session, *stage), second(project, session, *stage);
    EXPECT_EQ(first.cursor().constData(), session.cursor.constData());
    EXPECT_EQ(second.cursor().constData(), session.cursor.constData());
    const std::shared_ptr<const PointerTrack> track = PointerTrack::of(session.cursor);
    const FrameRecipe shared(project, session, *stage, track), again(project, session, *stage, track);
    EXPECT_EQ(&shared.cursor(), &track->samples);
    EXPECT_EQ(&again.cursor(), &track->samples);

    // Samples out of order are put in order for the recipe alone.
    const FrameRecipe sorting(project, shuffled, *stage);
    EXPECT_NE(sorting.cursor().constData(), shuffled.cursor.constData());
    EXPECT_EQ(sorting.cursor(), session.cursor);
    for (double t : {1.2, 2.95, 3.1, 4.5}) {  // under the zoom, at the click ring
        const QImage expected = first.image(screen, camera, t);
        EXPECT_EQ(second.image(screen, camera, t), expected) << t;
        EXPECT_EQ(shared.image(screen, camera, t), expected) << t;
        EXPECT_EQ(sorting.image(screen, camera, t), expected) << t;
    }
}

}  // namespace
}  // namespace pelmar
