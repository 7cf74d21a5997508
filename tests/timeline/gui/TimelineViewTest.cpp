// The timeline strip on a model: wheel zoom and pan, the scroll bars, the
// toolbar, bar drags and clicks, the Zoom and Marks tracks' clicks, the
// state without video, with pictures.
#include "timeline/VideoTimeline.h"
#include "video-editor/EditorFixtures.h"

#include "design/core/Palette.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

using namespace pelmar;
using namespace pelmar::test;
using Track = TimelineBarSpec::Track;

namespace {

TimedMark markAt(double start, double end, Mark::Kind kind = Mark::Kind::arrow) {
    TimedMark mark;
    mark.shape.kind = kind;
    mark.start = start;
    mark.end = end;
    return mark;
}

struct TimelineRig {
    explicit TimelineRig(const std::function<void(EditorProject&)>& setup = {}, double duration = 10)
        : package(duration), rig(package.session) {
        if (setup) rig.model->edit(std::nullopt, setup);
        timeline = std::make_unique<VideoTimeline>(*rig.model);
        timeline->resize(1100, 262);
        timeline->show();
        settle();
    }
    VideoEditorModel& model() { return *rig.model; }
    TimelineTracks& tracks() { return *timeline->tracks(); }
    const EditorProject& project() { return rig.model->project(); }
    QPointF at(Track track, double t, int lane = 0) {
        return {tracks().xOf(t), TimelineTracks::trackTop(track) + 20 + lane * TimelineBars::lanePitch};
    }
    void mouse(QWidget* w, QEvent::Type type, QPointF p) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, p, w->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }
    void hover(QWidget* w, QPointF p) {
        QMouseEvent event(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }
    // A press, moves through `steps` points, and a release, in `w`.
    void drag(QWidget* w, QPointF from, QPointF to, int steps = 8) {
        mouse(w, QEvent::MouseButtonPress, from);
        for (int i = 1; i <= steps; ++i) mouse(w, QEvent::MouseMove, from + (to - from) * i / steps);
        mouse(w, QEvent::MouseButtonRelease, to);
    }
    void click(QWidget* w, QPointF p) { drag(w, p, p, 0); }
    // A wheel event over `w`, handed on to the parents while ignored, as the
    // application does with the real ones.
    void wheel(QWidget* w, QPointF p, QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers = {}) {
        for (QWidget* target = w; target; target = target->parentWidget()) {
            const QPointF local = w->mapTo(target, p);
            QWheelEvent event(local, w->mapToGlobal(p), pixels, angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(target, &event);
            if (event.isAccepted() || target->isWindow()) return;
        }
    }
    QImage picture(const std::string& name) {
        settle();
        QImage image(timeline->size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Palette::surface100());
        timeline->render(&image, {}, {}, QWidget::DrawChildren);
        image.save(QString::fromStdString((outputDir() / ("timeline-" + name + ".png")).string()));
        return image;
    }

    Package package;
    EditorRig rig;
    std::unique_ptr<VideoTimeline> timeline;
};

void twoClipsAndAZoom(EditorProject& p) {
    p.segments = {{QUuid::createUuid(), 0, 4, 1}, {QUuid::createUuid(), 4, 10, 1.5}};
    p.zooms = {{QUuid::createUuid(), 5, 7, 2}};
    p.marks = {markAt(1, 3)};
}

TEST(TimelineView, CtrlWheelZoomsAboutThePointerAndFitReturns) {
    TimelineRig r(twoClipsAndAZoom);
    TimelineViewport& v = r.timeline->viewport();
    EXPECT_FALSE(r.timeline->horizontalBar()->isVisible());
    EXPECT_FALSE(r.timeline->fitButton()->isEnabled());
    r.picture("fit");
    const double fit = v.geometry().pixelsPerSecond;
    const double under = r.tracks().timeAt(300);
    for (int i = 0; i < 20; ++i) r.wheel(r.timeline->tracks(), {300, 20}, {}, {0, 120}, Qt::ControlModifier);
    EXPECT_GT(v.geometry().pixelsPerSecond, fit * 2);
    EXPECT_NEAR(r.tracks().timeAt(300), under, 0.01);
    EXPECT_TRUE(r.timeline->horizontalBar()->isVisible());
    EXPECT_EQ(r.timeline->horizontalBar()->value(), int(std::lround(v.metrics().offset)));
    EXPECT_TRUE(r.timeline->fitButton()->isEnabled());
    r.picture("zoomed-in");  // a step under a second: labels with tenths

    r.timeline->fitButton()->click();
    EXPECT_FALSE(v.requestedScale());
    EXPECT_EQ(v.metrics().offset, 0);
    EXPECT_FALSE(r.timeline->horizontalBar()->isVisible());
    EXPECT_FALSE(r.timeline->fitButton()->isEnabled());
}

TEST(TimelineView, AVerticalWheelPansUnlessTheTracksOverflow) {
    for (const bool overflowing : {false, true}) {
        TimelineRig r([&](EditorProject& p) {
            twoClipsAndAZoom(p);
            if (overflowing) p.marks = {markAt(1, 4), markAt(2, 5), markAt(3, 6)};
        });
        TimelineViewport& v = r.timeline->viewport();
        v.zoom(4, 0);
        settle();
        EXPECT_EQ(r.timeline->tracksOverflow(), overflowing);
        QScrollBar* vertical = r.timeline->tracksScroll()->verticalScrollBar();
        EXPECT_EQ(vertical->isVisible(), overflowing);
        const double zoomed = v.metrics().offset;
        r.wheel(r.timeline->tracks(), {300, 20}, {}, {0, -120});
        EXPECT_EQ(v.metrics().offset > zoomed, !overflowing);
        EXPECT_EQ(vertical->value() > 0, overflowing);
        // Over the ruler the wheel always pans.
        const double before = v.metrics().offset;
        r.wheel(r.timeline->ruler(), {300, 10}, {}, {0, -120});
        EXPECT_GT(v.metrics().offset, before);
        if (overflowing) r.picture("overflowing-tracks");
    }
}

TEST(TimelineView, AHorizontalSwipeReachesTheScrollBar) {
    TimelineRig r(twoClipsAndAZoom);
    TimelineViewport& v = r.timeline->viewport();
    v.zoom(4, 0);
    settle();
    const double before = v.metrics().offset;
    r.wheel(r.timeline->tracks(), {300, 20}, {-60, 4}, {-120, 8});
    EXPECT_NEAR(v.metrics().offset, before + 60, 1e-9);
    EXPECT_EQ(r.timeline->horizontalBar()->value(), int(before) + 60);
    // Moving the bar scrolls the tracks and the ruler.
    r.timeline->horizontalBar()->setValue(200);
    EXPECT_EQ(v.metrics().offset, 200);
}

TEST(TimelineView, CutDeleteAndTheEnds) {
    TimelineRig r([](EditorProject& p) {
        p.segments = {{QUuid::createUuid(), 2, 6, 1}, {QUuid::createUuid(), 7, 9, 1}};
    });
    QAbstractButton* cut = r.timeline->cutButton();
    QAbstractButton* del = r.timeline->deleteButton();
    const struct {
        double playhead;
        bool cuts;
    } rows[] = {{0, false}, {2.03, false}, {3, true}, {6.5, false}, {8, true}};
    for (const auto& row : rows) {
        r.model().seek(row.playhead);
        EXPECT_EQ(cut->isEnabled(), row.cuts) << row.playhead;
    }
    cut->click();
    EXPECT_EQ(r.project().segments.size(), 3);
    EXPECT_FALSE(del->isEnabled());
    r.model().setSelection(EditorSelection::video(r.project().segments[0].id));
    EXPECT_TRUE(del->isEnabled());
    del->click();
    EXPECT_EQ(r.project().segments.size(), 2);
    EXPECT_EQ(r.project().segments[0].start, 7);

    r.timeline->startButton()->click();
    EXPECT_EQ(r.model().playhead(), 7);  // the first kept segment's start, not 0
    r.timeline->endButton()->click();
    EXPECT_EQ(r.model().playhead(), r.model().endOfKept());
}

TEST(TimelineView, WithoutVideoTheToolbarStaysAndTheTracksGo) {
    TimelineRig r({}, 0);
    EXPECT_TRUE(r.timeline->noVideoLabel()->isVisible());
    EXPECT_EQ(r.timeline->noVideoLabel()->text(), QStringLiteral("No video on the timeline"));
    EXPECT_FALSE(r.timeline->tracks()->isVisible());
    EXPECT_TRUE(r.timeline->cutButton()->isVisible());
    r.picture("no-video");
}

TEST(TimelineView, DraggingASharedClipEdgeRollsBothAndIsOneUndoStep) {
    TimelineRig r(twoClipsAndAZoom);
    const EditorProject before = r.project();
    const qsizetype steps = r.model().undoStack().size();
    // Inside the first clip's end handle, dragged far right.
    r.drag(r.timeline->tracks(), r.at(Track::video, 4) - QPointF(2, 0), r.at(Track::video, 9.99));
    ASSERT_EQ(r.project().segments.size(), 2);
    EXPECT_NEAR(r.project().segments[0].end, 9.7, 1e-9);
    EXPECT_NEAR(r.project().segments[1].start, 9.7, 1e-9);
    EXPECT_EQ(r.project().segments[1].end, 10);
    EXPECT_EQ(r.model().undoStack().size(), steps + 1);
    EXPECT_EQ(r.model().selection(), EditorSelection::video(before.segments[0].id));
    r.model().undo();
    EXPECT_EQ(r.project().segments, before.segments);

    // A click on a bar selects it and seeks, changing nothing.
    r.click(r.timeline->tracks(), r.at(Track::zoom, 6.2));
    EXPECT_EQ(r.model().selection(), EditorSelection::zoom(before.zooms[0].id));
    EXPECT_NEAR(r.model().playhead(), 6.2, 0.05);
    EXPECT_EQ(r.project().zooms, before.zooms);
    r.picture("zoom-selected");
}

// A bar dragged away and back, then let go where it began, leaves no undo
// step: the next undo undoes the edit before it.
TEST(TimelineView, ABarLetGoWhereItBeganLeavesNoStep) {
    const struct {
        const char* name;
        Track track;
        double from;
        double away;
    } rows[] = {
        {"a shared clip edge", Track::video, 4, 6},
        {"a zoom", Track::zoom, 6, 8.5},
        {"a mark", Track::mark, 2, 4},
    };
    for (const auto& row : rows) {
        TimelineRig r(twoClipsAndAZoom);
        const EditorProject before = r.project();
        const qsizetype steps = r.model().undoStack().size();
        // An edge is taken just inside the first clip's end handle.
        const QPointF from = r.at(row.track, row.from) - (row.track == Track::video ? QPointF(2, 0) : QPointF());
        r.mouse(r.timeline->tracks(), QEvent::MouseButtonPress, from);
        for (const double t : {row.from + 0.5, row.away, row.from + 0.5})
            r.mouse(r.timeline->tracks(), QEvent::MouseMove, from + QPointF(r.tracks().xOf(t) - r.tracks().xOf(row.from), 0));
        r.mouse(r.timeline->tracks(), QEvent::MouseMove, from);
        EXPECT_TRUE(r.project() == before) << row.name;
        r.mouse(r.timeline->tracks(), QEvent::MouseButtonRelease, from);
        EXPECT_EQ(r.model().undoStack().size(), steps) << row.name;
        r.model().undo();
        EXPECT_FALSE(r.project() == before) << row.name << ": undo goes to before the setup";
    }
}

TEST(TimelineView, AZoomBarSnapsToThePlayheadAndAMarkMovesAnywhere) {
    TimelineRig r(twoClipsAndAZoom);
    r.model().seek(7.5);
    const double pps = r.timeline->viewport().geometry().pixelsPerSecond;
    // Start 5 -> 4 pt past 7.5: within 6 pt of the playhead it lands on it.
    r.drag(r.timeline->tracks(), r.at(Track::zoom, 6), r.at(Track::zoom, 6 + 2.5 + 4 / pps));
    EXPECT_NEAR(r.project().zooms[0].start, 7.5, 1e-9);
    EXPECT_NEAR(r.project().zooms[0].end, 9.5, 1e-9);
    // Past the end it stops there, whole.
    r.drag(r.timeline->tracks(), r.at(Track::zoom, 8.5), r.at(Track::zoom, 9.9));
    EXPECT_NEAR(r.project().zooms[0].start, 8, 1e-9);
    EXPECT_NEAR(r.project().zooms[0].end, 10, 1e-9);
    r.drag(r.timeline->tracks(), r.at(Track::mark, 2), r.at(Track::mark, 8));
    EXPECT_NEAR(r.project().marks[0].start, 7, 0.05);
    EXPECT_NEAR(r.project().marks[0].end - r.project().marks[0].start, 2, 1e-9);
}

TEST(TimelineView, ClicksOnTheZoomTrackAddOrFlashTheCue) {
    TimelineRig r([](EditorProject& p) { p.zooms = {{QUuid::createUuid(), 5, 7, 2}, {QUuid::createUuid(), 7.3, 9, 2}}; });
    TimelineTracks& tracks = r.tracks();
    r.click(&tracks, r.at(Track::zoom, 1));
    ASSERT_EQ(r.project().zooms.size(), 3);
    const auto added = std::find_if(r.project().zooms.begin(), r.project().zooms.end(),
                                    [](const ZoomSegment& z) { return std::abs(z.start - 1) < 0.05; });
    ASSERT_NE(added, r.project().zooms.end());
    EXPECT_NEAR(added->end, 3, 0.05);
    EXPECT_EQ(r.model().selection(), EditorSelection::zoom(added->id));

    // A press that travels 3 points adds nothing.
    r.drag(&tracks, r.at(Track::zoom, 3.5), r.at(Track::zoom, 3.5) + QPointF(3, 0));
    EXPECT_EQ(r.project().zooms.size(), 3);

    // A gap of 0.3 s: refused, the cue flashes over it.
    r.click(&tracks, r.at(Track::zoom, 7.15));
    EXPECT_EQ(r.project().zooms.size(), 3);
    EXPECT_EQ(tracks.refusalCount(), 1);
    ASSERT_TRUE(tracks.refusedZoom());
    EXPECT_NEAR(tracks.refusedZoom()->lower, 7, 1e-9);
    EXPECT_NEAR(tracks.refusedZoom()->upper, 7.3, 1e-9);
    ASSERT_TRUE(waitUntil([&] { return tracks.cueOpacity() > 0.3; }, std::chrono::seconds(5)));
    r.picture("cue");
    EXPECT_TRUE(waitUntil([&] { return tracks.cueOpacity() == 0; }, std::chrono::seconds(5)));
    r.click(&tracks, r.at(Track::zoom, 7.15));
    EXPECT_EQ(tracks.refusalCount(), 2);

    // The ghost of the zoom a click would add.
    r.hover(&tracks, r.at(Track::zoom, 3.5));
    EXPECT_EQ(tracks.zoomHover(), std::optional(3.5));
    r.picture("ghost");
}

TEST(TimelineView, AClickOnTheMarksTrackAsksForAKind) {
    TimelineRig r(twoClipsAndAZoom);
    r.click(r.timeline->tracks(), r.at(Track::mark, 6));
    MarkKindPicker* picker = r.timeline->markPicker();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isVisible());
    QImage shot(picker->size() * 2, QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(2);
    shot.fill(Qt::transparent);
    picker->render(&shot);
    shot.save(QString::fromStdString((outputDir() / "timeline-picker.png").string()));
    picker->button(Mark::Kind::rect)->click();
    settle();
    EXPECT_FALSE(r.timeline->markPicker());
    ASSERT_EQ(r.project().marks.size(), 2);
    EXPECT_EQ(r.project().marks[1].shape.kind, Mark::Kind::rect);
    EXPECT_NEAR(r.project().marks[1].start, 6, 0.1);

    // Dismissed, it adds nothing.
    r.click(r.timeline->tracks(), r.at(Track::mark, 4.5));
    ASSERT_TRUE(r.timeline->markPicker());
    r.timeline->markPicker()->close();
    settle();
    EXPECT_EQ(r.project().marks.size(), 2);
}

// The tracks keep what they drew and redraw only what changed: after a drag,
// a new selection and a pan they must show what a fresh timeline shows.
TEST(TimelineView, RedrawnTracksMatchAFreshPaint) {
    TimelineRig r(twoClipsAndAZoom);
    const auto tracksPicture = [](TimelineRig& rig) {
        settle();
        return rig.timeline->tracks()->grab().toImage();
    };
    tracksPicture(r);
    r.drag(r.timeline->tracks(), r.at(Track::zoom, 6), r.at(Track::zoom, 7));
    ASSERT_NEAR(r.project().zooms[0].start, 6, 0.05);
    const QImage dragged = tracksPicture(r);
    r.click(r.timeline->tracks(), r.at(Track::mark, 2));
    const QImage reselected = tracksPicture(r);
    r.timeline->viewport().zoom(3, 0);
    r.timeline->viewport().pan(37);
    const QImage panned = tracksPicture(r);

    TimelineRig fresh([&](EditorProject& p) { p = r.project(); });
    const auto freshPicture = [&](std::optional<EditorSelection> selection) {
        fresh.model().setSelection(selection);
        fresh.timeline->viewport().fit();
        return tracksPicture(fresh);
    };
    EXPECT_EQ(dragged, freshPicture(EditorSelection::zoom(r.project().zooms[0].id)));
    EXPECT_EQ(reselected, freshPicture(EditorSelection::mark(r.project().marks[0].id)));
    fresh.timeline->viewport().zoom(3, 0);
    fresh.timeline->viewport().pan(37);
    EXPECT_EQ(panned, tracksPicture(fresh));
}

TEST(TimelineView, ManyBarsAreDrawnOnlyInViewAndAFewAtATime) {
    constexpr int kZooms = 20000;
    const auto manyZooms = [](EditorProject& p) {
        for (int i = 0; i < kZooms; ++i) p.zooms.append({QUuid::createUuid(), i * 9.9 / kZooms, i * 9.9 / kZooms + 4e-4, 2});
    };
    TimelineRig r(manyZooms);
    TimelineTracks& tracks = r.tracks();
    // Opening drew every bar (and the clip), over several turns of the event loop.
    const auto drawn = [](TimelineTracks& t) {
        t.repaint();
        return waitUntil([&] { return !t.drawingBars(); });
    };
    ASSERT_TRUE(drawn(tracks));
    EXPECT_EQ(tracks.barsInLastDrawing(), std::size_t(kZooms + 1));
    const QImage whole = tracks.grab().toImage();

    // Zoomed in, only the bars in view are drawn; one paint draws a slice and
    // leaves the rest to the next turns.
    r.timeline->viewport().zoom(4, 0);
    tracks.repaint();
    EXPECT_TRUE(tracks.drawingBars());
    EXPECT_GT(tracks.barsInLastDrawing(), TimelineTracks::layerSlice);
    EXPECT_LT(tracks.barsInLastDrawing(), std::size_t(kZooms / 2));
    // A pan while it draws starts it anew where the view now is.
    r.timeline->viewport().pan(300);
    ASSERT_TRUE(drawn(tracks));
    const QImage panned = tracks.grab().toImage();

    TimelineRig fresh([&](EditorProject& p) { p = r.project(); });
    ASSERT_TRUE(drawn(fresh.tracks()));
    EXPECT_EQ(fresh.tracks().grab().toImage(), whole);
    fresh.timeline->viewport().zoom(4, 0);
    fresh.timeline->viewport().pan(300);
    ASSERT_TRUE(drawn(fresh.tracks()));
    EXPECT_EQ(fresh.tracks().grab().toImage(), panned);
    // Back to fit: the whole track again.
    r.timeline->viewport().fit();
    ASSERT_TRUE(drawn(tracks));
    EXPECT_EQ(tracks.grab().toImage(), whole);
}

TEST(TimelineView, ThePictureOfTheTracksHoldsOnlyWhatIsInView) {
    constexpr int kMarks = 300;  // over one another: a lane each, 13,200 points of tracks
    TimelineRig r([](EditorProject& p) {
        for (int i = 0; i < kMarks; ++i) p.marks.append(markAt(1, 9));
    });
    TimelineTracks& tracks = r.tracks();
    QScrollArea* scroll = r.timeline->tracksScroll();
    ASSERT_GT(tracks.height(), kMarks * 40);
    tracks.repaint();
    EXPECT_LE(tracks.layerArea().height(), scroll->viewport()->height());

    // Scrolled to the bottom, the last lane is drawn where it shows.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    const QImage shown = r.timeline->grab().toImage();
    EXPECT_LE(tracks.layerArea().height(), scroll->viewport()->height());
    const QRectF last = tracks.barRect(tracks.bars(Track::mark).back());
    const QPoint inside = tracks.mapTo(r.timeline.get(), last.center().toPoint());
    const QPoint beside = tracks.mapTo(r.timeline.get(), QPoint(int(tracks.xOf(9.5)), int(last.center().y())));
    ASSERT_TRUE(shown.rect().contains(inside));
    EXPECT_NE(shown.pixelColor(inside), shown.pixelColor(beside));  // the bar, not the track's ground
}

// Bars cut by the visible window's edges are drawn up to the edge.
TEST(TimelineView, BarsAtTheWindowsEdgesAreDrawn) {
    TimelineRig r(twoClipsAndAZoom);
    r.timeline->viewport().zoom(3, 0);
    settle();
    TimelineTracks& tracks = r.tracks();
    const double pps = r.timeline->viewport().geometry().pixelsPerSecond;
    const int width = tracks.width();
    const struct {
        const char* edge;
        Track track;
        double start;    // the bar's start time (the mark 1...3, the zoom 5...7)
        double startAt;  // where it is brought, in points from the left edge
        int column;      // a column of the bar at the edge
        int inside;      // a column well inside it
    } cases[] = {{"left", Track::mark, 1, -2 * pps + 20, 2, 10},
                 {"right", Track::zoom, 5, width - 20.0, width - 3, width - 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edge);
        const double offset = TimelineViewport::leadingInset + c.start * pps - c.startAt;
        r.timeline->viewport().pan(offset - r.timeline->viewport().metrics().offset);
        settle();
        ASSERT_NEAR(tracks.xOf(c.start), c.startAt, 1);
        const QImage image = tracks.grab().toImage();
        const int y = int(TimelineTracks::trackTop(c.track) + 36);  // under the label
        EXPECT_EQ(image.pixelColor(c.column, y), image.pixelColor(c.inside, y));
        EXPECT_NE(image.pixelColor(c.column, y), image.pixelColor(c.column, y + 5));  // not the track's ground
    }
}

// A mark drawn during the session that needs a second lane grows the tracks
// to two lanes (176 pt) in the strip's 262 pt: both lanes show, nothing
// scrolls. Undo shrinks them again, redo grows them back.
TEST(TimelineView, ALaneAddedDuringTheSessionGrowsTheTracks) {
    TimelineRig r([](EditorProject& p) { p.marks = {markAt(6.5, 9.5)}; });
    QScrollArea* scroll = r.timeline->tracksScroll();
    const auto shows = [&](int lanes) {
        settle();
        const int tracks = int(TimelineTracks::trackTop(Track::mark) + TimelineBars::marksHeight(lanes));
        EXPECT_EQ(r.tracks().marksHeight(), TimelineBars::marksHeight(lanes));
        EXPECT_EQ(scroll->height(), tracks) << lanes << " lanes";
        EXPECT_EQ(scroll->viewport()->height(), tracks);
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        EXPECT_FALSE(r.timeline->tracksOverflow());
        EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    };
    shows(1);
    r.model().seek(4.0);
    r.model().addMark(Mark::Kind::arrow, 4.0 + 1.0 / 30);  // drawn on the preview at the playhead
    ASSERT_EQ(r.project().marks.size(), 2);
    EXPECT_NEAR(r.project().marks[1].start, 4.0, 1e-9);
    EXPECT_EQ(TimelineTracks::trackTop(Track::mark) + TimelineBars::marksHeight(2), 176);
    shows(2);
    EXPECT_EQ(compareGolden(r.picture("two-lanes"), "tests/timeline/gui/golden", "timeline-two-lanes"), "");
    r.model().undo();
    shows(1);
    r.model().redo();
    shows(2);
}

TEST(TimelineView, ThreeLanesAndTheGoldenPicture) {
    TimelineRig r([](EditorProject& p) {
        twoClipsAndAZoom(p);
        p.zooms.append({QUuid::createUuid(), 1, 2.5, 1.5, {0.5, 0.5}, true, false});
        p.marks = {markAt(1, 4), markAt(2, 5, Mark::Kind::rect), markAt(3, 6, Mark::Kind::counter)};
    });
    r.timeline->resize(1100, 400);  // room for all three lanes
    r.model().seek(4.5);
    settle();
    EXPECT_EQ(r.tracks().marksHeight(), 128);
    EXPECT_EQ(compareGolden(r.picture("three-lanes"), "tests/timeline/gui/golden", "timeline-three-lanes"), "");
}

}  // namespace
