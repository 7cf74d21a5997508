// The live-annotation stroke model: thinning, fading, the commit rule, undo
// across overlays, the session's settings and the download's file names.
#include "annotate/core/AnnotationDownload.h"
#include "annotate/core/LiveAnnotationState.h"
#include "support/TestSupport.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>

using namespace pelmar;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A fixed instant, 1000 hours past the clock's epoch. The layer is handed its times, so the tests
// move time by adding to t0 and need no sleeping.
const Clock::TimePoint t0 = Clock::TimePoint{} + 1000h;

StrokeStyle style(AnnotationTool tool, bool fades = false) {
    return StrokeStyle{.tool = tool, .color = Qt::red, .width = 6, .fades = fades};
}

// A committed stroke: press, drags, release at `at`.
void stroke(AnnotationLayer& layer, AnnotationTool tool, QList<QPointF> drags, bool fades = false,
            Clock::TimePoint at = t0) {
    // The press gives the stroke its first point, so each stroke made here starts at (10, 10)
    // whatever the drags are. Press and release share `at`, which makes the age count from that
    // instant.
    layer.press({10, 10}, style(tool, fades), at);
    for (const QPointF& p : drags) layer.drag(p);
    layer.release(at);
}

// A point stays when it lies at least 1.5 from the last one kept, not from its neighbour in the
// input. On the diagonal, (0.75, 0.75) is 1.06 from the start and goes, (1.5, 1.5) is 2.12 from it
// and stays. The input's last point is then added unless it equals the last one kept, so (2.25,
// 2.25) stays though it is only 1.06 on.
TEST(LiveStrokes, ThinningKeepsPointsAtLeastOneAndAHalfApart) {
    struct Case {
        const char* name;
        QList<QPointF> in, out;
    };
    const Case cases[] = {
        {"one point", {{3, 4}}, {{3, 4}}},
        {"unit steps: every other, then the last", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{0, 0}, {2, 0}, {3, 0}}},
        {"exactly 1.5 apart is kept", {{0, 0}, {1.5, 0}, {3, 0}}, {{0, 0}, {1.5, 0}, {3, 0}}},
        {"the last point is not doubled", {{0, 0}, {2, 0}}, {{0, 0}, {2, 0}}},
        {"diagonal 1.06 apart", {{0, 0}, {0.75, 0.75}, {1.5, 1.5}, {2.25, 2.25}}, {{0, 0}, {1.5, 1.5}, {2.25, 2.25}}},
        {"one spot held still", {{5, 5}, {5, 5}, {5, 5}}, {{5, 5}}},
        {"a jitter that comes back", {{0, 0}, {1, 0}, {0, 0}}, {{0, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(AnnotationStroke::smoothed(c.in), c.out) << c.name;
}

// Alpha is 1 up to an age of 2.8 s and falls in a straight line over the next 1.2 s: at 3.4 s it
// is (4 - 3.4) / 1.2 = 0.5. A negative age counts as fully opaque.
TEST(LiveStrokes, FadeHoldsThenFallsToNothingAtFourSeconds) {
    struct Case {
        double age, alpha;
    };
    const Case cases[] = {{-1, 1}, {0, 1}, {2.79, 1}, {2.8, 1}, {3.4, 0.5}, {3.7, 0.25}, {4.0, 0}, {9, 0}};
    for (const Case& c : cases) EXPECT_NEAR(AnnotationStroke::fadeAlpha(c.age), c.alpha, 1e-9) << c.age;
    // Comparisons with NaN are false, so an age that is not a number has to be settled on purpose:
    // it gives an invisible stroke rather than a NaN alpha.
    EXPECT_EQ(AnnotationStroke::fadeAlpha(std::nan("")), 0);

    AnnotationStroke s{.tool = AnnotationTool::pen, .color = Qt::red, .points = {{1, 1}}, .born = t0, .fades = true};
    EXPECT_EQ(s.alpha(t0 + 3400ms), 0.5);
    EXPECT_FALSE(s.isExpired(t0 + 4000ms)) << "gone only once strictly older than 4 s";
    EXPECT_TRUE(s.isExpired(t0 + 4001ms));
    // Only the flag changes, the birth time stays: a stroke that does not fade ignores its age for
    // both alpha and expiry.
    s.fades = false;
    EXPECT_EQ(s.alpha(t0 + 1h), 1);
    EXPECT_FALSE(s.isExpired(t0 + 1h));
}

TEST(LiveStrokes, FadingStrokesGoAtTheFirstTickAfterFourSeconds) {
    AnnotationLayer layer;
    stroke(layer, AnnotationTool::pen, {{20, 20}}, true);
    stroke(layer, AnnotationTool::pen, {{30, 30}}, false);
    // tick() returns whether a fading stroke is still there. At exactly 4 s the stroke's alpha is
    // already 0, but it has not expired yet, so one more tick is needed to remove it.
    EXPECT_TRUE(layer.tick(t0 + 4s));
    EXPECT_EQ(layer.strokes().size(), 2);
    // This tick removes a stroke and still returns false, so false does not mean that the picture
    // is unchanged.
    EXPECT_FALSE(layer.tick(t0 + 4100ms)) << "no fading stroke is left";
    ASSERT_EQ(layer.strokes().size(), 1);
    EXPECT_FALSE(layer.strokes().front().fades);
}

// The pen keeps each dragged point, while arrow and rectangle keep the press point and overwrite
// the second with the newest drag: (50, 5), (0, 0), (40, 60) leaves only (40, 60). The pen's
// points here are 1 apart and all survive, so the stored stroke is not thinned.
TEST(LiveStrokes, AnArrowOrRectangleWithoutADragIsDropped) {
    struct Case {
        AnnotationTool tool;
        QList<QPointF> drags;
        bool committed;
        QList<QPointF> points;
    };
    const Case cases[] = {
        {AnnotationTool::pen, {}, true, {{10, 10}}},
        {AnnotationTool::highlighter, {}, true, {{10, 10}}},
        {AnnotationTool::arrow, {}, false, {}},
        {AnnotationTool::rect, {}, false, {}},
        {AnnotationTool::pen, {{11, 10}, {12, 10}}, true, {{10, 10}, {11, 10}, {12, 10}}},
        {AnnotationTool::arrow, {{50, 5}}, true, {{10, 10}, {50, 5}}},
        {AnnotationTool::rect, {{50, 5}, {0, 0}, {40, 60}}, true, {{10, 10}, {40, 60}}},
    };
    for (const Case& c : cases) {
        AnnotationLayer layer;
        layer.press({10, 10}, style(c.tool), t0);
        for (const QPointF& p : c.drags) layer.drag(p);
        // The draft exists from the press on, even without a drag, and release() ends it whether
        // the stroke is committed or dropped.
        ASSERT_TRUE(layer.draft());
        EXPECT_EQ(layer.release(t0 + 2s), c.committed) << int(c.tool);
        EXPECT_FALSE(layer.draft());
        ASSERT_EQ(layer.strokes().size(), c.committed ? 1 : 0);
        // A dropped stroke leaves the list empty, and front() needs an element.
        if (!c.committed) continue;
        EXPECT_EQ(layer.strokes().front().points, c.points);
        // The press was at t0. With the birth moved to the release, a stroke that takes long to
        // draw still gets its full hold before it fades.
        EXPECT_EQ(layer.strokes().front().born, t0 + 2s) << "restamped at release";
    }
    // Without a press there is no draft, and drag() and release() report false instead of starting
    // one.
    AnnotationLayer idle;
    EXPECT_FALSE(idle.drag({1, 1}));
    EXPECT_FALSE(idle.release(t0));
}

// History holds one layer pointer per commit, not the stroke itself. undo() takes entries from the
// newest back, removes the newest stroke of the first layer that still has one and returns that
// layer, or null when the entries run out.
TEST(LiveSession, UndoFollowsCommitOrderAcrossOverlaysAndSkipsThoseFadedEmpty) {
    LiveAnnotationState session;
    ASSERT_TRUE(session.start());
    AnnotationLayer left, right;
    const auto commit = [&](AnnotationLayer& layer, QPointF end, bool fades) {
        stroke(layer, AnnotationTool::pen, {end}, fades);
        // Drawing on a layer and recording it in the history are separate steps. A layer does not
        // know the session, so whoever commits a stroke must add the entry, in commit order.
        session.history.push_back(&layer);
    };
    commit(left, {1, 1}, false);
    commit(right, {2, 2}, false);
    commit(left, {3, 3}, false);
    commit(right, {4, 4}, true);

    // The newest stroke (right, fading) is gone; right still holds {2, 2}.
    right.tick(t0 + 5s);
    // The order here is left, right, left, right. The last entry now takes {2, 2}, although left's
    // {3, 3} was drawn later, because an entry names only its layer.
    EXPECT_EQ(session.undo(), &right) << "the entry of the faded stroke undoes right's newest remaining";
    EXPECT_TRUE(right.strokes().isEmpty());
    EXPECT_EQ(session.undo(), &left);
    ASSERT_EQ(left.strokes().size(), 1);
    EXPECT_EQ(left.strokes().front().points.back(), QPointF(1, 1));
    EXPECT_EQ(session.undo(), &left) << "right's emptied entry is passed over";
    EXPECT_TRUE(left.strokes().isEmpty());
    EXPECT_EQ(session.undo(), nullptr);
    EXPECT_TRUE(session.history.empty());
}

TEST(LiveSession, AfterClearUndoDoesNothing) {
    LiveAnnotationState session;
    session.start();
    AnnotationLayer a, b;
    stroke(a, AnnotationTool::pen, {{5, 5}});
    stroke(b, AnnotationTool::arrow, {{50, 5}});
    session.history = {&a, &b};
    // Pressed and never released, so b holds a draft beside its committed arrow. If clear() left
    // the draft, a later release could still commit it.
    b.press({1, 1}, style(AnnotationTool::pen), t0);
    session.clear({&a, &b});
    EXPECT_TRUE(a.strokes().isEmpty());
    EXPECT_TRUE(b.strokes().isEmpty());
    EXPECT_FALSE(b.draft()) << "the stroke under the pointer goes too";
    EXPECT_EQ(session.undo(), nullptr);

    stroke(a, AnnotationTool::pen, {{6, 6}});
    session.history.push_back(&a);
    EXPECT_EQ(session.undo(), &a) << "a new stroke can be undone again";
}

TEST(LiveSession, ThicknessCyclesSixElevenThreeSix) {
    LiveAnnotationState session;
    // The starting width goes in first, so three steps give four values and the last one shows the
    // wrap back to 6.
    std::vector<double> widths{session.style().width};
    for (int i = 0; i < 3; ++i) {
        session.cycleThickness();
        widths.push_back(session.style().width);
    }
    EXPECT_EQ(widths, (std::vector<double>{6, 11, 3, 6}));
}

TEST(LiveSession, SettingsSurviveStopAndStartButClickThroughDoesNot) {
    LiveAnnotationState session;
    EXPECT_EQ(session.tool, AnnotationTool::pen);
    EXPECT_EQ(session.color, LiveAnnotationState::palette()[0]);
    EXPECT_FALSE(session.stop()) << "stop while idle changes nothing";
    ASSERT_TRUE(session.start());
    session.tool = AnnotationTool::rect;
    session.color = LiveAnnotationState::palette()[3];
    session.cycleThickness();
    session.fades = true;
    session.passThrough = true;
    // start() returns true only when it takes the session from idle to running. A repeated call
    // must leave passThrough alone, though a stop and a new start put it back to false.
    EXPECT_FALSE(session.start()) << "start while running changes nothing";
    EXPECT_TRUE(session.passThrough);

    ASSERT_TRUE(session.stop());
    ASSERT_TRUE(session.start());
    // The width is 11 because the single cycleThickness() above stepped on from 6.
    EXPECT_EQ(session.style(), (StrokeStyle{AnnotationTool::rect, LiveAnnotationState::palette()[3], 11, true}));
    EXPECT_FALSE(session.passThrough);
}

TEST(LiveSession, PaletteAndBackgrounds) {
    const auto& palette = LiveAnnotationState::palette();
    // QColor compares 16-bit channels, so the palette has to come from these same fractions: 0.27
    // is stored as 17694, while its nearest 8-bit value, 69, would be stored as 17733 and differ.
    EXPECT_EQ(palette[0], QColor::fromRgbF(1.0f, 0.27f, 0.23f));
    EXPECT_EQ(palette[3], QColor::fromRgbF(0.04f, 0.52f, 1.0f));
    EXPECT_EQ(palette[4], QColor(Qt::white));
    for (const QColor& c : palette) EXPECT_EQ(c.alpha(), 255);
    EXPECT_EQ(backgroundColor(DownloadBackground::black), QColor(Qt::black));
    EXPECT_EQ(backgroundColor(DownloadBackground::white), QColor(Qt::white));
}

TEST(LiveStrokes, CoverageFollowsTheInk) {
    AnnotationLayer layer;
    EXPECT_TRUE(layer.coverage({400, 300}, t0).isEmpty());
    layer.press({50, 100}, style(AnnotationTool::pen), t0);
    layer.drag({250, 100});
    layer.release(t0);
    // The line runs along y = 100 from x = 50 to 250 and reaches 3 to each side, so (50, 102) is
    // inked and (150, 110) is not.
    const QRegion ink = layer.coverage({400, 300}, t0);
    EXPECT_TRUE(ink.contains(QPoint(150, 100)));
    EXPECT_TRUE(ink.contains(QPoint(50, 102)));
    EXPECT_FALSE(ink.contains(QPoint(150, 110))) << "a 6 pt line is not ten points wide";
    EXPECT_FALSE(ink.contains(QPoint(300, 100)));
    // 200 of length and 3 at each end make 206, which leaves 4 for rounding outwards.
    EXPECT_LE(ink.boundingRect().width(), 210);
    // Cut to the area asked for.
    EXPECT_TRUE(layer.coverage({40, 40}, t0).isEmpty());
}

// The overlay keeps each stroke as a picture; at any pixel density it must
// look as the stroke drawn afresh, also half faded and in a download.
TEST(LiveStrokes, StrokePicturesMatchDirectDrawing) {
    for (const double dpr : {1.0, 2.0}) {
        AnnotationLayer layer;
        int n = 0;
        for (AnnotationTool tool : kAllAnnotationTools) {
            // n++ has already raised n when the next line reads it. The first tool starts at x =
            // 20 with palette entry 1 and does not fade, the second at x = 90 with entry 2 and
            // fades. The quarter offsets put the strokes between whole pixels.
            const QPointF at(20 + 70 * n++, 30.25);
            layer.press(at, {tool, LiveAnnotationState::palette()[std::size_t(n)], 6, n % 2 == 0}, t0);
            layer.drag(at + QPointF(23.5, 41));
            layer.drag(at + QPointF(51, 7.75));
            layer.release(t0);
        }
        const auto canvas = [dpr] {
            QImage image(QSize(300, 100) * dpr, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::black);
            return image;
        };
        const QRegion all(0, 0, 300, 100);
        // At 3.4 s the fading strokes are at alpha 0.5 and the others at 1, so both are compared
        // in one picture.
        for (const auto at : {t0, t0 + 3400ms}) {
            QImage pictures = canvas(), direct = canvas();
            {
                // The inner block ends the painter before the image's pixels are read.
                QPainter p(&pictures);
                layer.paintOverlay(p, all, {}, {300, 100}, at);
            }
            {
                QPainter p(&direct);
                // Source replaces what is there, alpha included. Under SourceOver a transparent
                // fill would change nothing and the black would stay. paintOverlay() has to clear
                // its region likewise to match.
                p.setCompositionMode(QPainter::CompositionMode_Source);
                p.fillRect(all.boundingRect(), Qt::transparent);
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                for (const AnnotationStroke& s : layer.strokes()) s.draw(p, s.alpha(at));
            }
            int worst = 0;
            // Width and height count device pixels, so at a ratio of 2 the loop covers 600 x 200.
            for (int y = 0; y < direct.height(); ++y)
                for (int x = 0; x < direct.width(); ++x) {
                    const QRgb a = pictures.pixel(x, y), b = direct.pixel(x, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                }
            EXPECT_LE(worst, 2) << "dpr " << dpr;
        }
        const QImage download = layer.render(Qt::white, {300, 100}, dpr, t0);
        EXPECT_EQ(download.size(), QSize(300, 100) * dpr);
    }
}

// ---- download files

class DownloadFiles : public ::testing::Test {
protected:
    test::TempHome home;
    // Built from `home`, so it must be declared after it: members are initialised in declaration
    // order.
    const fs::path folder = home / "Downloads";
    const QString stamp = QStringLiteral("2026-03-04 050607");
    // Plain text is enough, since write() stores the bytes as they come.
    const std::vector<QByteArray> two{QByteArray("first"), QByteArray("second")};

    static std::string name(const fs::path& p) { return p.filename().string(); }
};

TEST_F(DownloadFiles, OneNamePerDisplayInAFolderMadeWhenMissing) {
    const AnnotationDownload::Result result = AnnotationDownload::write(folder, stamp, two);
    ASSERT_FALSE(result.failure);
    ASSERT_EQ(result.written.size(), 2u);
    EXPECT_EQ(name(result.written[0]), "Annotation 2026-03-04 050607.png");
    // A further display adds a space and its number, while a name already taken adds a hyphen and
    // a number, as in "-3".
    EXPECT_EQ(name(result.written[1]), "Annotation 2026-03-04 050607 2.png");
    EXPECT_EQ(test::readFile(result.written[1]), "second");
    EXPECT_EQ(AnnotationDownload::toastDetail(result.written), "2 displays, in Downloads");
}

TEST_F(DownloadFiles, TakenNamesGetTheNextNumberAndNothingIsReplaced) {
    test::writeFile(folder / "Annotation 2026-03-04 050607.png", "old");
    test::writeFile(folder / "Annotation 2026-03-04 050607-2.png", "old 2");
    // The plain name and "-2" are both on disk, so the search goes on to "-3", the first free one.
    const AnnotationDownload::Result result = AnnotationDownload::write(folder, stamp, {QByteArray("new")});
    ASSERT_FALSE(result.failure);
    ASSERT_EQ(result.written.size(), 1u);
    EXPECT_EQ(name(result.written[0]), "Annotation 2026-03-04 050607-3.png");
    EXPECT_EQ(test::readFile(folder / "Annotation 2026-03-04 050607.png"), "old");
    EXPECT_EQ(AnnotationDownload::toastDetail(result.written), "Annotation 2026-03-04 050607-3.png");
}

TEST_F(DownloadFiles, AFolderThatCannotBeMadeFailsWithTheReason) {
    // A regular file sits at the folder's own path, so the folder can't be created and no picture
    // is written.
    test::writeFile(folder, "a file where the folder belongs");
    const AnnotationDownload::Result result = AnnotationDownload::write(folder, stamp, two);
    EXPECT_TRUE(result.written.empty());
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->error, ENOTDIR);
    // The message names the first file that was due and only the last part of the folder's path.
    EXPECT_EQ(result.failure->message(folder), "“Annotation 2026-03-04 050607.png” could not be saved in the folder “Downloads”.");
    EXPECT_EQ(result.failure->reason(), "Not a directory.");
    EXPECT_EQ(test::readFile(folder), "a file where the folder belongs");
}

}  // namespace
