// The editor's views offscreen: the canvas fit, the top bar's buttons, the
// states over the window, and the mark overlay's clicks and drags; pictures
// of each state go to the test output.
#include "video-editor/EditorFixtures.h"

#include "design/PButton.h"
#include "timeline/TimelineTracks.h"
#include "timeline/VideoTimeline.h"
#include "video-editor/MarkOverlayView.h"
#include "video-editor/PlayerSurfaceView.h"
#include "video-editor/VideoEditorView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

struct ViewRig : EditorRig {
    explicit ViewRig(const RecordingSession& session) : EditorRig(session) {
        // The surface is kept as a pointer as well, so that a test can watch its paint events.
        surface = new PlayerSurfaceView(model->playback().surface());
        view = std::make_unique<VideoEditorView>(*model, surface);
        view->resize(1440, 900);
        view->show();
        settle();
    }
    // A flat picture on the active player, as a decoded frame would be.
    void showPicture(QColor colour) {
        QImage frame(640, 360, QImage::Format_ARGB32_Premultiplied);
        frame.fill(colour);
        // The frame goes to the active player, so a build has to be installed first; otherwise the
        // picture lands on a player that is about to be replaced.
        active().setFrame(frame);
    }
    void save(const std::string& name) {
        settle();  // the layout follows changed texts
        view->grab().save(QString::fromStdString((outputDir() / ("video-editor-" + name + ".png")).string()));
    }
    MarkOverlayView& overlay() { return *view->canvas()->overlay(); }

    PlayerSurfaceView* surface = nullptr;
    // Members are destroyed before the base, so the view goes while the model in EditorRig is
    // still there.
    std::unique_ptr<VideoEditorView> view;
};

TEST(EditorCanvas, FitsTheCanvasProportions) {
    // The height is the limit here: 400 * 1920 / 1080 = 711.1 wide, and the 288.9 left over is
    // split into 144.4 on each side.
    EXPECT_EQ(PreviewCanvas::fittedRect({1000, 400}, {1920, 1080}), QRectF(144.4444444444444, 0, 711.1111111111111, 400));
    // The width is the limit here: 400 * 1080 / 1920 = 225 high, and (1000 - 225) / 2 = 387.5
    // above and below.
    EXPECT_EQ(PreviewCanvas::fittedRect({400, 1000}, {1920, 1080}), QRectF(0, 387.5, 400, 225));
    const QRectF flat = PreviewCanvas::fittedRect({400, 300}, {1920, 0});  // the divisor is at least 1
    EXPECT_EQ(flat.width(), 400);
    EXPECT_NEAR(flat.height(), 400.0 / 1920, 1e-12);
}

TEST(EditorViews, StatesAndButtons) {
    Package package(12);
    ViewRig rig(package.session);
    EXPECT_TRUE(rig.view->loadingOverlay()->isVisible());
    EXPECT_FALSE(rig.view->emptyOverlay()->isVisible());
    // The overlay lies over the window but lets the mouse through, so the controls below it can be
    // used during loading.
    EXPECT_TRUE(rig.view->loadingOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    rig.save("loading");
    rig.installLatest();
    rig.showPicture(QColor(60, 110, 90));
    // The timers are the test's own and run only when advanced, so what the view does with a delay
    // has to be played through before the checks.
    rig.timers.advance(1s);
    EXPECT_FALSE(rig.view->loadingOverlay()->isVisible());
    EXPECT_FALSE(rig.view->undoButton()->isEnabled());
    EXPECT_FALSE(rig.view->redoButton()->isEnabled());
    EXPECT_TRUE(rig.view->exportButton()->isEnabled());
    EXPECT_EQ(rig.view->saveLabel()->text(), QStringLiteral("Saved"));
    EXPECT_EQ(rig.view->inspectorSlot()->width(), VideoEditorView::inspectorWidth);
    EXPECT_EQ(rig.view->timelineSlot()->height(), VideoEditorView::timelineHeight);
    rig.save("ready");
    rig.model->edit(std::nullopt, [](EditorProject& p) { p.background.padding = 0.2; });
    EXPECT_TRUE(rig.view->undoButton()->isEnabled());
    // The label changes with the edit itself. No timer has been advanced since, so the save is
    // still waiting.
    EXPECT_EQ(rig.view->saveLabel()->text(), QStringLiteral("Saving"));
    rig.model->undo();
    EXPECT_TRUE(rig.view->redoButton()->isEnabled());
    EXPECT_FALSE(rig.view->undoButton()->isEnabled());
    // Export stops playback and opens the sheet's place.
    rig.model->togglePlay();
    QTest::mouseClick(rig.view->exportButton(), Qt::LeftButton);
    EXPECT_FALSE(rig.model->isPlaying());
    EXPECT_TRUE(rig.model->exportState().isForm());
    EXPECT_TRUE(rig.view->exportSheetSlot()->isVisible());
}

TEST(EditorViews, FailuresShowInTheWindow) {
    Package package(12);
    ViewRig rig(package.session);
    rig.installLatest();
    rig.showPicture(QColor(60, 110, 90));
    rig.model->edit(std::nullopt, [](EditorProject& p) { p.background.padding = 0.1; });
    // An edit is built only after a short wait, so the time has to pass before there is a second
    // build that can fail.
    rig.timers.advance(150ms);
    rig.renderer->finish(1, std::unexpected(RenderError::reader(QStringLiteral("the screen track is damaged"))));
    settle();
    // A folder now has the name the project file needs, so writing the file fails on the file
    // system itself and not through a fake.
    fs::create_directories(package.project());  // now "project.json" cannot be written
    rig.timers.advance(400ms);
    // Only the start is compared, as what follows is the system's own reason.
    EXPECT_TRUE(rig.view->saveLabel()->text().startsWith(QStringLiteral("Not saved: project.json could not be written")));
    rig.save("failed");
}

TEST(EditorViews, NothingToEdit) {
    // A recording of length 0 has nothing to build, so the empty state must replace the loading
    // one and not lie over it.
    Package package(0);
    ViewRig rig(package.session);
    EXPECT_TRUE(rig.view->emptyOverlay()->isVisible());
    EXPECT_FALSE(rig.view->loadingOverlay()->isVisible());
    EXPECT_FALSE(rig.view->exportButton()->isEnabled());
    rig.save("nothing-to-edit");
}

// A zoom bar dragged away and let go where it began gives up its undo step:
// with no step before it, Undo turns off again.
TEST(EditorViews, UndoTurnsOffWhenABarIsLetGoWhereItBegan) {
    Package package(12);
    EditorProject stored;
    stored.zooms = {ZoomSegment{.start = 4, .end = 7}};
    // Written before the rig opens the package, so the zoom is part of the loaded project and not
    // an undo step; Undo starts turned off.
    ASSERT_TRUE(RecordingStore::write(stored, package.project()));
    ViewRig rig(package.session);
    auto* timeline = new VideoTimeline(*rig.model);
    rig.view->setTimeline(timeline);
    settle();
    ASSERT_EQ(rig.model->project().zooms.size(), 1);
    ASSERT_FALSE(rig.view->undoButton()->isEnabled());

    TimelineTracks* tracks = timeline->tracks();
    const double y = TimelineTracks::trackTop(TimelineBarSpec::Track::zoom) + 20;
    // Takes a time instead of a place: the tracks turn it into x, so the test holds for any
    // timeline width.
    const auto mouse = [&](QEvent::Type type, double t) {
        const QPointF p(tracks->xOf(t), y);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, p, tracks->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        QApplication::sendEvent(tracks, &event);
    };
    mouse(QEvent::MouseButtonPress, 5.5);
    for (const double t : {6.0, 8.0}) mouse(QEvent::MouseMove, t);
    // The bar was taken at 5.5 and is now held at 8, a shift of 2.5, which moves its start from 4
    // to 6.5.
    EXPECT_NEAR(rig.model->project().zooms[0].start, 6.5, 0.05);
    EXPECT_TRUE(rig.view->undoButton()->isEnabled()) << "while the bar is away";
    mouse(QEvent::MouseMove, 5.5);
    mouse(QEvent::MouseButtonRelease, 5.5);
    // Compared exactly: back at the grab point the bar has to have its first value again and not
    // one worked out from pixels, or the step would count as a change.
    EXPECT_EQ(rig.model->project().zooms[0].start, 4);
    EXPECT_TRUE(rig.model->undoStack().isEmpty());
    EXPECT_FALSE(rig.view->undoButton()->isEnabled());
    EXPECT_FALSE(rig.view->redoButton()->isEnabled());
}

// --- The mark overlay ---------------------------------------------------------

// The package is made before the rig that opens it.
struct TwelveSecondPackage {
    Package package{12};
};

// Bases are constructed in this order and before members. If the package were a member of this
// struct, ViewRig would be given its session before it existed.
struct OverlayRig : TwelveSecondPackage, ViewRig {
    OverlayRig() : ViewRig(package.session) {
        // No backdrop and no automatic zoom, so recording pixels are mapped to the view by a plain
        // scale and offset.
        model->edit(std::nullopt, [](EditorProject& p) {
            p.background.presetName = QStringLiteral("None");
            p.autoZoomEnabled = false;
        });
        timers.advance(std::chrono::milliseconds(150));
        installLatest();
        showPicture(QColor(40, 60, 80));
        model->setPlayhead(2);
    }
    QPointF toView(QPointF video) {
        // Takes recording pixels to points on the overlay. The layout depends on the overlay's
        // size and the current zoom, so it is asked for on each call.
        return model->markLayout(QSizeF(overlay().size())).transform().map(video);
    }
    TimedMark markOf(Mark::Kind kind, QPointF from, QPointF to) {
        TimedMark mark;
        mark.shape.kind = kind;
        mark.shape.from = from;
        mark.shape.to = to;
        // Shown from 0 to 10 seconds with no fade in, so the mark is fully there at the rig's
        // playhead of 2.
        mark.start = 0;
        mark.end = 10;
        mark.fadeIn = 0;
        return mark;
    }
};

TEST(MarkOverlay, HitOrderAndHandles) {
    OverlayRig rig;
    const TimedMark below = rig.markOf(Mark::Kind::rect, {400, 300}, {900, 700});
    const TimedMark above = rig.markOf(Mark::Kind::arrow, {600, 400}, {1200, 800});
    rig.model->edit(std::nullopt, [&](EditorProject& p) { p.marks = {below, above}; });
    const MarkLayout layout = rig.model->markLayout(QSizeF(rig.overlay().size()));
    // Where they overlap the later mark is hit; an end point within 9 view points grabs it.
    EXPECT_EQ(rig.overlay().markAt({700, 500}, layout)->id, above.id);
    // The grab radius is fixed in view points, so dividing by the scale gives it in recording
    // pixels. The checks below try 0.9 and 1.5 of it, one inside and one outside.
    const double r = 9 / layout.scale();
    EXPECT_EQ(rig.overlay().markAt({1200 - r * 0.9, 800}, layout),
              (MarkOverlayView::Hit{above.id, Mark::Handle::end}));
    EXPECT_NE(rig.overlay().markAt({1200 - r * 1.5, 800}, layout),
              (MarkOverlayView::Hit{above.id, Mark::Handle::end}));
    // Inside the rectangle but left of where the arrow starts, so the lower mark can still be hit.
    EXPECT_EQ(rig.overlay().markAt({450, 650}, layout)->id, below.id);
    EXPECT_FALSE(rig.overlay().markAt({100, 100}, layout));
    // At twice the zoom the radius is half as many recording pixels.
    rig.model->edit(std::nullopt, [](EditorProject& p) {
        p.autoZoomEnabled = true;
        // The segment runs from 0 to 10 at level 2, so it is in force at the playhead of 2.
        p.zooms = {ZoomSegment{QUuid::createUuid(), 0, 10, 2, {0.5, 0.5}, false, true}};
    });
    const MarkLayout zoomed = rig.model->markLayout(QSizeF(rig.overlay().size()));
    EXPECT_NEAR(9 / zoomed.scale(), r / 2, 1e-9);
    rig.model->selectMark(above.id);
    rig.save("marks-selected-zoomed");
}

TEST(MarkOverlay, BlurMarksAreHitButNotDrawn) {
    OverlayRig rig;
    const TimedMark blur = rig.markOf(Mark::Kind::blur, {400, 300}, {900, 700});
    rig.model->edit(std::nullopt, [&](EditorProject& p) { p.marks = {blur}; });
    // The mark is already in the project here but not selected, so the difference found below
    // comes from selecting it.
    const QImage before = rig.overlay().grab().toImage();
    EXPECT_TRUE(rig.overlay().markAt({600, 500}, rig.model->markLayout(QSizeF(rig.overlay().size()))));
    QTest::mouseClick(&rig.overlay(), Qt::LeftButton, {}, rig.toView({600, 500}).toPoint());
    EXPECT_EQ(rig.model->selection(), EditorSelection::mark(blur.id));
    EXPECT_NE(rig.overlay().grab().toImage(), before);  // the selection frame shows
}

TEST(MarkOverlay, AnUnclaimedPressGoesOnAndADragIsOneUndoStep) {
    OverlayRig rig;
    const TimedMark rect = rig.markOf(Mark::Kind::rect, {400, 300}, {900, 700});
    rig.model->edit(std::nullopt, [&](EditorProject& p) { p.marks = {rect}; });
    EXPECT_FALSE(rig.overlay().claims(rig.toView({1500, 900})));
    EXPECT_TRUE(rig.overlay().claims(rig.toView({600, 500})));
    const auto steps = rig.model->undoStack().size();
    // The press lands on the rectangle's end corner, so it takes that handle and the drag moves
    // the end point instead of the whole mark.
    QTest::mousePress(&rig.overlay(), Qt::LeftButton, {}, rig.toView({900, 700}).toPoint());
    QTest::mouseMove(&rig.overlay(), rig.toView({950, 720}).toPoint());
    QTest::mouseMove(&rig.overlay(), rig.toView({1000, 760}).toPoint());
    QTest::mouseRelease(&rig.overlay(), Qt::LeftButton, {}, rig.toView({1000, 760}).toPoint());
    EXPECT_EQ(rig.model->undoStack().size(), steps + 1);
    // Mouse positions are rounded to whole view points, which can be off by a few recording
    // pixels; hence the tolerance.
    EXPECT_NEAR(rig.model->project().marks[0].shape.to.x(), 1000, 3);
    rig.model->undo();
    // One undo skips the place in between and returns to the exact first value.
    EXPECT_EQ(rig.model->project().marks[0].shape.to, QPointF(900, 700));
    // A tool draws a new mark under the drag and is then put away.
    rig.model->setTool(Mark::Kind::arrow);
    EXPECT_EQ(rig.overlay().cursor().shape(), Qt::CrossCursor);
    QTest::mousePress(&rig.overlay(), Qt::LeftButton, {}, rig.toView({100, 100}).toPoint());
    QTest::mouseMove(&rig.overlay(), rig.toView({300, 200}).toPoint());
    QTest::mouseRelease(&rig.overlay(), Qt::LeftButton, {}, rig.toView({300, 200}).toPoint());
    ASSERT_EQ(rig.model->project().marks.size(), 2);
    EXPECT_NEAR(rig.model->project().marks[1].shape.from.x(), 100, 3);
    EXPECT_NEAR(rig.model->project().marks[1].shape.to.x(), 300, 3);
    EXPECT_FALSE(rig.model->tool());
}

// Counts the paint events of the widgets it watches.
struct PaintCounter : QObject {
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        // Returning false lets the event go on to the widget; true would stop it from painting.
        return false;
    }
    int paints = 0;
};

// Playing a 30 fps take, the player reports the time about 30 times a second
// between its new pictures: the picture is painted once for each picture,
// not again for each report; the marks over it only when one comes or goes.
TEST(MarkOverlay, PlayingPaintsThePictureOncePerNewFrame) {
    OverlayRig rig;
    TimedMark later = rig.markOf(Mark::Kind::rect, {400, 300}, {900, 700});
    // The mark starts at 4, after the whole stretch played in the loop, so nothing over the
    // picture has a reason to change there.
    later.start = 4;
    rig.model->edit(std::nullopt, [&](EditorProject& p) { p.marks = {later}; });
    settle();
    rig.model->togglePlay();
    ASSERT_TRUE(rig.model->isPlaying());
    // Watched only from here on, after the layout has settled, so that earlier paints are not
    // counted.
    PaintCounter picture(rig.surface), marks(&rig.overlay());
    constexpr int frames = 30;
    for (int k = 1; k <= frames; ++k) {
        rig.active().tick(2 + (k - 0.5) / 30);  // a report between two pictures
        // Qt joins updates that are still pending into one paint. Settling after each report and
        // each picture keeps them apart, so an extra paint would be counted.
        settle();
        rig.showPicture(QColor(40 + k, 60, 80));
        settle();
    }
    EXPECT_NEAR(rig.model->playhead(), 2 + (frames - 0.5) / 30, 1e-9);
    EXPECT_GE(picture.paints, frames);
    // One paint more than the pictures is allowed, for a change that is not tied to a new one.
    EXPECT_LE(picture.paints, frames + 1);
    EXPECT_LE(marks.paints, picture.paints);  // painted over the picture only
    // The mark showing from 4 s on is painted when the playhead gets there.
    const int before = marks.paints;
    rig.active().tick(3.9);
    settle();
    // 3.9 is still before the mark's start at 4, so a jump of the playhead alone must not repaint
    // the marks.
    EXPECT_EQ(marks.paints, before);
    rig.active().tick(4.1);
    settle();
    EXPECT_GT(marks.paints, before);
}

TEST(MarkOverlay, AZeroSizeRecordingDrawsAndClaimsNothing) {
    Package package(12);
    package.session.screenSize = QSizeF(0, 0);
    ViewRig rig(package.session);
    // With a tool chosen a press on empty ground would start a new mark, so the overlay has to
    // refuse because of the size and not for lack of something to hit.
    rig.model->setTool(Mark::Kind::rect);
    EXPECT_FALSE(rig.view->canvas()->overlay()->claims({10, 10}));
    QTest::mouseClick(rig.view->canvas()->overlay(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(rig.model->project().marks.isEmpty());
}

}  // namespace
