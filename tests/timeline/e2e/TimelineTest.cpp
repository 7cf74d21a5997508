// The timeline in the program's editor window, driven through the X server
// with the pointer and keys, "project.json" read back: clicks on the Zoom
// and Marks tracks, bar drags with their undo, scrubbing on the ruler, and
// the Cut and Delete buttons.
#include "video-editor/EditorRun.h"

#include <gtest/gtest.h>

#include <QThread>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Where the timeline's parts lie in the editor window: the 262-pt strip at
// the bottom; 10 pt, the 28-pt toolbar and 10 pt; the 22-pt ruler; then the
// 40-pt tracks 6 pt apart, 16 + 100 + 10 pt from the left, with 6 pt before
// time 0 and 48 pt after the end in fit mode.
struct Strip {
    Strip(QSize window, double duration)
        : top(window.height() - 262), pps((window.width() - 32 - 110 - 54) / duration) {}
    QPoint at(double t, int row) const {
        return {int(std::lround(126 + 6 + t * pps)), int(top + 48 + 22 + 6 + row * 46 + 20)};
    }
    QPoint ruler(double t) const { return {int(std::lround(126 + 6 + t * pps)), int(top + 48 + 11)}; }
    QPoint cutButton() const { return {50, int(top + 24)}; }
    QPoint deleteButton() const { return {150, int(top + 24)}; }
    double top, pps;
};
constexpr int videoRow = 0, zoomRow = 1, marksRow = 2;

struct TimelineRun {
    explicit TimelineRun(const EditorProject& project) : run(RecordingStore::encode(project)->toStdString()) {
        id = run.window();
        ready = !id.isEmpty() && waitUntil([&] { return shownFrame(run, id, "timeline-first").has_value(); }, 60s);
    }
    Strip strip() {
        const QImage shot = run.picture(id, "timeline-window");
        return Strip(shot.size(), 10);
    }
    void move(QPoint p) { xdotool({"mousemove", "--window", id, QString::number(p.x()), QString::number(p.y())}); }
    void click(QPoint p) {
        move(p);
        xdotool({"click", "1"});
    }
    // Waits until the saved project satisfies `holds`.
    std::optional<EditorProject> saved(const std::function<bool(const EditorProject&)>& holds) {
        std::optional<EditorProject> project;
        waitUntil([&] {
            project = readProject(run.project());
            return project && holds(*project);
        }, 30s);
        return project && holds(*project) ? project : std::nullopt;
    }

    EditorRun run;
    QString id;
    bool ready = false;
};

// The zoom starting in [from, to), if there is one (zooms are kept in start order).
std::optional<ZoomSegment> zoomStarting(const EditorProject& p, double from, double to) {
    for (const ZoomSegment& z : p.zooms)
        if (z.start >= from && z.start < to) return z;
    return std::nullopt;
}

EditorProject clipsAndZooms() {
    EditorProject p = plainProject(10);
    p.segments = {{QUuid::createUuid(), 0, 4, 1}, {QUuid::createUuid(), 4, 10, 1}};
    p.zooms = {{QUuid::createUuid(), 6, 7.5, 2}, {QUuid::createUuid(), 7.8, 9, 2}};
    return p;
}

TEST(TimelineProgram, ZoomTrackClicksAndBarDragsEachOneUndoStep) {
    TimelineRun t(clipsAndZooms());
    ASSERT_TRUE(t.ready);
    const Strip s = t.strip();

    // An empty stretch of the Zoom track: a 2-s zoom at the click.
    t.click(s.at(2, zoomRow));
    auto p = t.saved([](const EditorProject& p) { return p.zooms.size() == 3; });
    ASSERT_TRUE(p);
    const auto added = zoomStarting(*p, 1, 3);
    ASSERT_TRUE(added);
    EXPECT_NEAR(added->start, 2, 1.5 / s.pps);
    EXPECT_NEAR(added->end - added->start, 2, 1e-9);

    // A 0.3-s gap: nothing is added, the cue flashes over it.
    t.click(s.at(7.65, zoomRow));
    t.run.picture(t.id, "timeline-refused");
    QThread::msleep(1000);
    EXPECT_EQ(readProject(t.run.project())->zooms.size(), 3);

    // The shared edge of the two clips, dragged to the end: both roll, 0.3 s left of the second.
    dragIn(t.id, s.at(4, videoRow) - QPoint(3, 0), s.at(9.95, videoRow));
    p = t.saved([](const EditorProject& p) { return p.segments[0].end > 9; });
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->segments[0].end, 9.7, 1e-9);
    EXPECT_NEAR(p->segments[1].start, 9.7, 1e-9);
    t.run.keys(t.id, "ctrl+z");
    p = t.saved([](const EditorProject& p) { return p.segments[0].end == 4; });
    ASSERT_TRUE(p);
    EXPECT_EQ(p->segments[1].start, 4);

    // The playhead at 5.0 (the ruler left of 0 seeks to 0, then five seconds
    // on); the first zoom dragged to start 3 pt after it lands on it.
    dragIn(t.id, s.ruler(1), s.ruler(0) - QPoint(40, 0));
    for (int i = 0; i < 5; ++i) t.run.keys(t.id, "shift+Right");
    QThread::msleep(300);
    dragIn(t.id, s.at(6.75, zoomRow), s.at(5.75, zoomRow) + QPoint(3, 0));
    p = t.saved([](const EditorProject& p) { return zoomStarting(p, 4.5, 6).has_value(); });
    ASSERT_TRUE(p);
    EXPECT_NEAR(zoomStarting(*p, 4.5, 6)->start, 5, 1e-9);
    EXPECT_NEAR(zoomStarting(*p, 4.5, 6)->end, 6.5, 1e-9);
    t.run.picture(t.id, "timeline-snapped");
    t.run.keys(t.id, "ctrl+z");
    p = t.saved([](const EditorProject& p) { return zoomStarting(p, 6, 6.01).has_value(); });
    ASSERT_TRUE(p);
    EXPECT_EQ(zoomStarting(*p, 6, 6.01)->end, 7.5);
    EXPECT_FALSE(zoomStarting(*p, 4.5, 6));
}

TEST(TimelineProgram, APressOnTheRulerPausesAndSeeks) {
    TimelineRun t(plainProject(10));
    ASSERT_TRUE(t.ready);
    const Strip s = t.strip();
    t.run.keys(t.id, "space");
    ASSERT_TRUE(waitUntil([&] { return shownFrame(t.run, t.id, "timeline-playing").value_or(0) > 0; }, 30s));
    t.move(s.ruler(6));
    xdotool({"mousedown", "1"});
    xdotool({"mouseup", "1"});
    // Paused at the pressed time: 6 s of 30 frames a second.
    std::optional<int> shown;
    EXPECT_TRUE(waitUntil([&] {
        shown = shownFrame(t.run, t.id, "timeline-scrubbed");
        return shown && std::abs(*shown - 180) <= 2;
    }, 30s)) << shown.value_or(-1);
    QThread::msleep(700);
    EXPECT_EQ(shownFrame(t.run, t.id, "timeline-scrubbed-later"), shown);
    // Dragged past the left end: time 0.
    dragIn(t.id, s.ruler(3), s.ruler(0) - QPoint(60, 0));
    EXPECT_TRUE(waitUntil([&] { return shownFrame(t.run, t.id, "timeline-at-zero") == 0; }, 30s));
}

TEST(TimelineProgram, TheMarksTrackAsksForAKindAndTheButtonsCutAndDelete) {
    TimelineRun t(plainProject(10));
    ASSERT_TRUE(t.ready);
    const Strip s = t.strip();

    // A click on the empty Marks track opens the kind picker over it.
    t.click(s.at(3, marksRow));
    QString picker;
    ASSERT_TRUE(waitUntil([&] {
        for (const QString& w : run("xdotool", {"search", "--onlyvisible", "--classname", "pelmar"}).split('\n'))
            if (!w.isEmpty() && w != t.id) picker = w;
        return !picker.isEmpty();
    }, 30s));
    t.run.picture("root", "timeline-picker");
    // "Rectangle", the second of seven 32-pt buttons 2 pt apart, 12 pt inside the picker.
    const QString geometry = run("xdotool", {"getwindowgeometry", "--shell", picker});
    const auto value = [&](const char* key) {
        for (const QString& line : geometry.split('\n'))
            if (line.startsWith(QLatin1String(key) + '=')) return line.section('=', 1).toInt();
        return 0;
    };
    xdotool({"mousemove", QString::number(value("X") + 12 + 34 + 16), QString::number(value("Y") + value("HEIGHT") - 12 - 16)});
    xdotool({"click", "1"});
    auto p = t.saved([](const EditorProject& p) { return p.marks.size() == 1; });
    ASSERT_TRUE(p);
    EXPECT_EQ(p->marks[0].shape.kind, Mark::Kind::rect);
    EXPECT_NEAR(p->marks[0].start, 3, 0.1);

    // Cut at the playhead (the ruler pressed at 5 s), then the second clip selected and deleted.
    t.click(s.ruler(5));
    t.click(s.cutButton());
    p = t.saved([](const EditorProject& p) { return p.segments.size() == 2; });
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->segments[0].end, 5, 1.5 / s.pps);
    t.click(s.at(8, videoRow));
    t.click(s.deleteButton());
    p = t.saved([](const EditorProject& p) { return p.segments.size() == 1; });
    ASSERT_TRUE(p);
    EXPECT_EQ(p->segments[0].start, 0);
}

}  // namespace
