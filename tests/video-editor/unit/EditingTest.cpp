// The editor's operations on clips, zooms and marks, the mark layout, the
// keyboard's decisions and the time texts.
#include "video-editor/EditorFixtures.h"

#include "render/core/ZoomGeneration.h"
#include "timeline/core/Time.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <limits>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// The caller's holder owns the rig and the returned pointer is only borrowed, so the holder must
// outlive its use. The clips go in through an edit without a key, which is an undo step of its
// own; tests therefore read their first project state or step count after this call.
EditorRig* rigWithSegments(Package& package, std::unique_ptr<EditorRig>& holder, QList<VideoSegment> segments) {
    holder = std::make_unique<EditorRig>(package.session);
    holder->model->edit(std::nullopt, [&](EditorProject& p) { p.segments = segments; });
    return holder.get();
}

// Undo walks back through `states` (oldest first, the last one current) and
// redo forward again, the whole project compared at every step.
void expectHistory(VideoEditorModel& model, const std::vector<EditorProject>& states, const std::string& what) {
    // A fatal assertion leaves only this helper, not the test that called it. It has to come
    // first, because back() on an empty vector is undefined.
    ASSERT_FALSE(states.empty());
    EXPECT_TRUE(model.project() == states.back()) << what << ": now";
    // The index is unsigned, so it is tested before it is lowered. With three states the body sees
    // 1, then 0, and stops without wrapping into an index; with one state it does not run at all.
    for (std::size_t i = states.size() - 1; i-- > 0;) {
        model.undo();
        EXPECT_TRUE(model.project() == states[i]) << what << ": undo to " << i;
    }
    // Redo ends on the last state again, so the caller can go on working with the model as it was
    // before the check.
    for (std::size_t i = 1; i < states.size(); ++i) {
        model.redo();
        EXPECT_TRUE(model.project() == states[i]) << what << ": redo to " << i;
    }
}

// The clip has a speed of 1.5 to show two things: the cut falls at the playhead's own 4, not at a
// scaled time, and both pieces go on at the old speed.
TEST(EditorCuts, MarginsAndPieces) {
    Package package;
    std::unique_ptr<EditorRig> holder;
    const QUuid id = QUuid::createUuid();
    EditorRig& rig = *rigWithSegments(package, holder, {VideoSegment{id, 0, 10, 1.5}});
    VideoEditorModel& model = *rig.model;
    // The clip runs from 0 to 10. At its start 0.05 s is still too close and 0.051 s is enough; at
    // its end 9.96 leaves 0.04 s and is refused, while 9.949 leaves 0.051 s and is accepted.
    for (const auto& [playhead, can] : std::vector<std::pair<double, bool>>{{0.05, false}, {9.96, false}, {0.051, true}, {9.949, true}}) {
        model.setPlayhead(playhead);
        EXPECT_EQ(model.canCut(), can) << playhead;
    }
    model.setPlayhead(4);
    const auto before = model.undoStack().size();
    const EditorProject whole = model.project();
    model.cut();
    ASSERT_EQ(model.project().segments.size(), 2);
    // The left piece keeps the old id, so a reference to the clip still finds one after the cut.
    // The right piece needs a new id, since two clips with the same id could not be told apart.
    EXPECT_EQ(model.project().segments[0].id, id);
    EXPECT_EQ(model.project().segments[0].end, 4);
    EXPECT_NE(model.project().segments[1].id, id);
    EXPECT_EQ(model.project().segments[1].start, 4);
    EXPECT_EQ(model.project().segments[1].end, 10);
    EXPECT_EQ(model.project().segments[1].speed, 1.5);
    EXPECT_EQ(model.undoStack().size(), before + 1);
    expectHistory(model, {whole, model.project()}, "cut");
    // In a gap between clips nothing is cut or recorded.
    model.edit(std::nullopt, [](EditorProject& p) { p.segments = {{QUuid::createUuid(), 0, 3, 1}, {QUuid::createUuid(), 5, 10, 1}}; });
    // The clips cover 0 to 3 and 5 to 10, so 4 lies in neither.
    model.setPlayhead(4);
    EXPECT_FALSE(model.canCut());
    const auto steps = model.undoStack().size();
    const EditorProject gapped = model.project();
    model.cut();
    EXPECT_EQ(model.undoStack().size(), steps);
    EXPECT_TRUE(model.project() == gapped);
}

// Deleting the only clip is refused without an undo step, so a project that has a clip keeps one.
// The same call succeeds as soon as a second clip exists.
TEST(EditorCuts, DeletingKeepsTheLastClip) {
    Package package;
    std::unique_ptr<EditorRig> holder;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    EditorRig& rig = *rigWithSegments(package, holder, {VideoSegment{a, 0, 5, 1}});
    VideoEditorModel& model = *rig.model;
    model.deleteSelection();  // nothing selected
    model.setSelection(EditorSelection::video(a));
    const auto steps = model.undoStack().size();
    const EditorProject single = model.project();
    model.deleteSelection();
    EXPECT_EQ(model.project().segments.size(), 1);
    EXPECT_EQ(model.undoStack().size(), steps);
    EXPECT_TRUE(model.project() == single);
    // Clip a stays selected through this edit, so the next deleteSelection() removes a and leaves
    // b.
    model.edit(std::nullopt, [&](EditorProject& p) { p.segments.append({b, 6, 8, 1}); });
    const EditorProject two = model.project();
    model.deleteSelection();
    ASSERT_EQ(model.project().segments.size(), 1);
    EXPECT_EQ(model.project().segments[0].id, b);
    // The selection goes with the clip; otherwise it would name an id that the project no longer
    // holds.
    EXPECT_FALSE(model.selection());
    expectHistory(model, {single, two, model.project()}, "delete");
}

TEST(EditorCuts, RetimeJoinsOnlyExistingNeighbours) {
    Package package;
    std::unique_ptr<EditorRig> holder;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    EditorRig& rig = *rigWithSegments(package, holder, {VideoSegment{a, 0, 5, 1}, VideoSegment{b, 5, 10, 1}});
    VideoEditorModel& model = *rig.model;
    const EditorProject before = model.project();
    // The two flags ask the clip before and the clip after to follow the moved edge. Here the flag
    // for the clip before is set on the first clip: its start still moves to 0.5, and the other
    // clip stays as it is.
    model.retimeSegment(a, 0.5, 5, "drag", true, false);  // the first clip has nothing before it
    EXPECT_EQ(model.project().segments[0].start, 0.5);
    EXPECT_EQ(model.project().segments[1].start, 5);
    // The end of a goes from 5 to 4 with the flag for the clip after, so the start of b follows to
    // 4 and no gap opens.
    model.retimeSegment(a, 0.5, 4, "drag", false, true);
    EXPECT_EQ(model.project().segments[1].start, 4);
    model.retimeSegment(b, 4, 9, "drag", false, true);  // the last has nothing after it
    EXPECT_EQ(model.project().segments[1].end, 9);
    EXPECT_EQ(model.undoStack().size(), 2);  // one drag key: the edit that set the clips, then one step
    expectHistory(model, {before, model.project()}, "drag");
}

// How a retimed clip's neighbours follow: only a joined edge moves with it.
struct RetimeCase {
    const char* name;
    QList<std::pair<double, double>> clips;
    // An index into clips, used to find the id of the clip to retime. The pair in `to` gives its
    // new start and end as times, not as offsets.
    int clip;
    std::pair<double, double> to;
    bool joinBefore;
    bool joinAfter;
    // Start and end of all the clips afterwards, so a neighbour that moved by mistake fails the
    // row too.
    QList<std::pair<double, double>> result;
};

// In the first row clip 1 goes from 5-10 to 6-10 with the flag for the clip before, so the end of
// clip 0 follows from 5 to 6. In the third row clip 1 moves from 7-9 to 8-10 without flags: clip 0
// keeps its end at 7 and a gap from 7 to 8 opens. The last two rows set a flag on a side where
// there is no clip.
const RetimeCase kRetimeCases[] = {
    {"start edge rolls into the clip before", {{0, 5}, {5, 10}}, 1, {6, 10}, true, false, {{0, 6}, {6, 10}}},
    {"end edge rolls into the clip after", {{0, 5}, {5, 10}}, 0, {0, 4}, false, true, {{0, 4}, {4, 10}}},
    {"a moved clip leaves the clip before", {{0, 7}, {7, 9}}, 1, {8, 10}, false, false, {{0, 7}, {8, 10}}},
    {"a moved clip leaves the clip after", {{1, 3}, {3, 10}}, 0, {0, 2}, false, false, {{0, 2}, {3, 10}}},
    {"the first clip has nothing before", {{0, 5}, {5, 10}}, 0, {0.5, 5}, true, false, {{0.5, 5}, {5, 10}}},
    {"the last clip has nothing after", {{0, 5}, {5, 10}}, 1, {5, 9}, false, true, {{0, 5}, {5, 9}}},
};

TEST(EditorCuts, RetimeMovesOnlyJoinedEdges) {
    for (const RetimeCase& row : kRetimeCases) {
        // A fresh package and rig for each row keep the rows' undo histories apart.
        Package package;
        std::unique_ptr<EditorRig> holder;
        QList<VideoSegment> clips;
        for (const auto& [start, end] : row.clips) clips.append({QUuid::createUuid(), start, end, 1});
        VideoEditorModel& model = *rigWithSegments(package, holder, clips)->model;
        const EditorProject before = model.project();
        // The ids come from the local list; rigWithSegments() took it by value, and its clips
        // carry the same ids.
        model.retimeSegment(clips[row.clip].id, row.to.first, row.to.second, "drag", row.joinBefore, row.joinAfter);
        QList<std::pair<double, double>> result;
        for (const VideoSegment& s : model.project().segments) result.append({s.start, s.end});
        EXPECT_EQ(result, row.result) << row.name;
        expectHistory(model, {before, model.project()}, row.name);
    }
}

// A bar dragged away and back where it began is no undo step: the next undo
// undoes the edit before it.
struct ReturnCase {
    const char* name;
    // Moves the bar by an amount relative to where it stands now, so several calls add up. For the
    // clip and the zoom it is in seconds; for the mark one unit is ten pixels to the right.
    std::function<void(VideoEditorModel&, double by)> drag;
};

const ReturnCase kReturnCases[] = {
    {"clip", [](VideoEditorModel& m, double by) {
         const VideoSegment s = m.project().segments[1];
         // Both edges shift by the same amount and neither neighbour is asked to follow, so this
         // moves the whole clip. The key is the same on each call, which lets the calls join into
         // one undo step.
         m.retimeSegment(s.id, s.start + by, s.end + by, "clip-drag", false, false);
     }},
    {"zoom", [](VideoEditorModel& m, double by) {
         m.updateZoom(m.project().zooms[0].id, QStringLiteral("zoom-drag"), [by](ZoomSegment& z) {
             z.start += by;
             z.end += by;
         });
     }},
    {"mark", [](VideoEditorModel& m, double by) {
         // No key is passed here: the model makes one from the mark's id, so repeated drags of one
         // mark join as well.
         m.dragMark(m.project().marks[0].id, Mark::Handle::body, {0, 0}, {by * 10, 0});
     }},
};

TEST(EditorHistory, ABarDraggedBackWhereItBeganLeavesNoStep) {
    for (const ReturnCase& row : kReturnCases) {
        Package package(12);
        EditorRig rig(package.session);
        VideoEditorModel& model = *rig.model;
        // The state before the setup edit. Undoing to it later shows that the abandoned drag left
        // nothing on top of that edit.
        const EditorProject opening = model.project();
        model.edit(std::nullopt, [](EditorProject& p) {
            p.segments = {{QUuid::createUuid(), 0, 3, 1}, {QUuid::createUuid(), 4, 6, 1}};
            p.zooms = {ZoomSegment{QUuid::createUuid(), 2, 4}};
            TimedMark mark;
            mark.start = 1;
            mark.end = 3;
            p.marks = {mark};
        });
        const EditorProject start = model.project();
        const auto steps = model.undoStack().size();
        // 1 + 0.5 - 1.5 is 0. These amounts are exact in binary, so the edges come back to the
        // very same doubles and the projects can be compared with ==.
        for (const double by : {1.0, 0.5, -1.5}) row.drag(model, by);
        // The spy starts after the drags, so it counts only what endEdit() announces.
        QSignalSpy history(&model, &VideoEditorModel::historyChanged);
        // Closing the edit is when the model finds that nothing changed in the end and drops the
        // step, bringing the undo stack back to its old size.
        model.endEdit();
        EXPECT_EQ(history.count(), 1) << row.name << ": the step given up is told";
        EXPECT_TRUE(model.project() == start) << row.name;
        EXPECT_EQ(model.undoStack().size(), steps) << row.name;
        expectHistory(model, {opening, start}, row.name);
        // Away again after coming back: one step back to the start.
        for (const double by : {1.0, -1.0, 0.5}) row.drag(model, by);
        const EditorProject moved = model.project();
        EXPECT_FALSE(moved == start) << row.name;
        expectHistory(model, {opening, start, moved}, row.name);
    }
}

struct ZoomCase {
    const char* name;
    QList<std::pair<double, double>> zooms;
    double at;
    // The start and end of the zoom that must appear, or nothing where addZoom() has to refuse.
    std::optional<std::pair<double, double>> added;
};

// A new zoom starts at the asked time and lasts 2 s, cut short by the next zoom or by the end of
// the 10 s take. At 5 with a zoom from 5.5 on, 0.5 s is left and accepted; with one from 5.4 on,
// 0.4 s is refused. At 8.8 the take leaves 1.2 s, so the zoom ends at 10. The end of a zoom does
// not belong to it: at 4, after a zoom from 2 to 4, a new one fits.
const ZoomCase kZoomCases[] = {
    {"inside a zoom", {{2, 4}}, 3, std::nullopt},
    {"at a zoom's end", {{2, 4}}, 4, std::pair(4.0, 6.0)},
    {"0.4 s before the next", {{5.4, 7}}, 5, std::nullopt},
    {"0.5 s before the next", {{5.5, 7}}, 5, std::pair(5.0, 5.5)},
    {"up to the next", {{6, 7}}, 5, std::pair(5.0, 6.0)},
    {"0.3 s before the end", {}, 9.7, std::nullopt},
    {"1.2 s before the end", {}, 8.8, std::pair(8.8, 10.0)},
};

TEST(EditorZooms, AddZoom) {
    for (const ZoomCase& row : kZoomCases) {
        Package package(10);
        EditorRig rig(package.session);
        rig.model->edit(std::nullopt, [&](EditorProject& p) {
            p.zooms.clear();
            for (const auto& [start, end] : row.zooms) p.zooms.append(ZoomSegment{QUuid::createUuid(), start, end});
        });
        const auto steps = rig.model->undoStack().size();
        const EditorProject before = rig.model->project();
        EXPECT_EQ(rig.model->addZoom(row.at), row.added.has_value()) << row.name;
        // A refusal must leave no trace: neither an undo step nor a changed project. The checks
        // below need a selected zoom, so such a row ends here.
        if (!row.added) {
            EXPECT_EQ(rig.model->undoStack().size(), steps) << row.name;
            EXPECT_TRUE(rig.model->project() == before) << row.name;
            continue;
        }
        // addZoom() selects what it adds, so the selection is the way to the new zoom without
        // knowing its place in the list.
        const auto zoom = rig.model->selectedZoom();
        ASSERT_TRUE(zoom) << row.name;
        EXPECT_DOUBLE_EQ(zoom->start, row.added->first) << row.name;
        EXPECT_DOUBLE_EQ(zoom->end, row.added->second) << row.name;
        EXPECT_EQ(zoom->level, 2);
        EXPECT_EQ(rig.model->tab(), InspectorTab::zoom);
        // The list stays ordered by start, also where the new zoom has to go in front of an
        // existing one, as 5-6 before 6-7.
        EXPECT_TRUE(std::is_sorted(rig.model->project().zooms.begin(), rig.model->project().zooms.end(),
                                   [](const ZoomSegment& a, const ZoomSegment& b) { return a.start < b.start; }));
        expectHistory(*rig.model, {before, rig.model->project()}, row.name);
        // expectHistory() ended with the zoom added again, so one undo takes it away.
        rig.model->undo();
        EXPECT_EQ(rig.model->project().zooms.size(), row.zooms.size());
    }
}

TEST(EditorZooms, RegenerateAndToggle) {
    QList<CursorSample> cursor;
    // 601 samples, 60 to the second, cover 0 to 10 s with both ends. The position stays at (0.3,
    // 0.4), and only sample 300, at 5 s, has its first flag set.
    for (int i = 0; i <= 600; ++i) cursor.append({i / 60.0, QPointF(0.3, 0.4), i == 300, false});
    Package package(10, cursor);
    EditorRig rig(package.session);
    VideoEditorModel& model = *rig.model;
    // Starts with no zooms and the automatic ones off, so that both effects of regenerateZooms()
    // can be seen.
    model.edit(std::nullopt, [](EditorProject& p) {
        p.zooms.clear();
        p.autoZoomEnabled = false;
    });
    // Something has to be selected first, or the check that regenerating clears the selection
    // would prove nothing.
    model.setSelection(EditorSelection::video(model.project().segments[0].id));
    const auto steps = model.undoStack().size();
    const EditorProject manual = model.project();
    model.regenerateZooms();
    const EditorProject generated = model.project();
    EXPECT_TRUE(model.project().autoZoomEnabled);
    // The expected count comes from the generator itself, run on the same samples, length and
    // options, so tuning the generator does not break this test.
    EXPECT_EQ(model.project().zooms.size(), ZoomGeneration::segments(cursor, 10, ZoomGeneration::editorOptions).size());
    EXPECT_EQ(model.undoStack().size(), steps + 1);
    EXPECT_FALSE(model.selection());
    // "z" on the selected zoom switches it off, one step.
    model.setSelection(EditorSelection::zoom(model.project().zooms[0].id));
    EditorKey z;
    z.characters = QStringLiteral("z");
    EXPECT_TRUE(model.handleKey(z));
    EXPECT_FALSE(model.project().zooms[0].isOn);
    EXPECT_EQ(model.undoStack().size(), steps + 2);
    // An id no zoom has records nothing.
    const EditorProject toggled = model.project();
    model.updateZoom(QUuid::createUuid(), std::nullopt, [](ZoomSegment& zoom) { zoom.level = 3; });
    EXPECT_EQ(model.undoStack().size(), steps + 2);
    expectHistory(model, {manual, generated, toggled}, "regenerate, toggle");
}

// --- Marks ------------------------------------------------------------------

TEST(EditorMarks, NewMarkGeometryOnAFullHdRecording) {
    Package package(12);
    EditorRig rig(package.session);
    VideoEditorModel& model = *rig.model;
    model.addMark(Mark::Kind::rect, 5);
    // On 1920 x 1080 the box spans 35% to 65% of the width and 40% to 60% of the height: 0.35 x
    // 1920 = 672 and 0.6 x 1080 = 648. That centres it on (960, 540).
    EXPECT_EQ(model.selectedMark()->shape.from, QPointF(672, 432));
    EXPECT_EQ(model.selectedMark()->shape.to, QPointF(1248, 648));
    model.addMark(Mark::Kind::arrow, 5);
    // The arrow runs from 40% to 55% both ways: 0.4 x 1920 = 768 and 0.55 x 1080 = 594.
    EXPECT_EQ(model.selectedMark()->shape.from, QPointF(768, 432));
    EXPECT_EQ(model.selectedMark()->shape.to, QPointF(1056, 594));
    model.addMark(Mark::Kind::text, 5);
    EXPECT_EQ(model.selectedMark()->shape.from, QPointF(864, 540));
    EXPECT_EQ(model.selectedMark()->shape.to, QPointF(960, 540));
    EXPECT_EQ(model.selectedMark()->shape.text, QStringLiteral("Text"));
    model.addMark(Mark::Kind::pen, 5);
    ASSERT_EQ(model.selectedMark()->shape.points.size(), 13);
    // A pen mark's start is its first point, so the two must agree.
    EXPECT_EQ(model.selectedMark()->shape.from, model.selectedMark()->shape.points.front());
    EXPECT_EQ(model.selectedMark()->shape.colorHex, 0xE8A87Cu);
    EXPECT_EQ(model.selectedMark()->shape.width, 12);
}

TEST(EditorMarks, TimingInATwelveSecondTake) {
    Package package(12);
    EditorRig rig(package.session);
    VideoEditorModel& model = *rig.model;
    // A mark starts 1/30 s before the asked time and lasts 3 s. At 0.02 that start would be
    // negative, so it becomes 0, and the end counts from there: 3. At 11.9 the end stops at 12,
    // which would leave about 0.13 s, so the start is pulled back to 11.7 and the mark keeps 0.3
    // s.
    for (const auto& [at, start, end] : std::vector<std::tuple<double, double, double>>{
             {5.0, 5.0 - 1.0 / 30, 8.0 - 1.0 / 30}, {0.02, 0, 3}, {11.9, 11.7, 12}}) {
        model.setTool(Mark::Kind::rect);
        model.addMark(Mark::Kind::rect, at);
        const TimedMark mark = *model.selectedMark();
        EXPECT_DOUBLE_EQ(mark.start, start) << at;
        EXPECT_DOUBLE_EQ(mark.end, end) << at;
        EXPECT_EQ(mark.fadeIn, 0);
        EXPECT_EQ(mark.fadeOut, 0.3);
        EXPECT_FALSE(model.tool());  // a tool is used once
        EXPECT_EQ(model.tab(), InspectorTab::marks);
    }
}

TEST(EditorMarks, CountersNumberThePresentOnes) {
    Package package(12);
    EditorRig rig(package.session);
    VideoEditorModel& model = *rig.model;
    model.addMark(Mark::Kind::counter, 1);
    model.addMark(Mark::Kind::counter, 2);
    model.setTool(Mark::Kind::counter);
    // Two counters are present, so the draft shows 3. It does not join the project, which is why
    // the counter added next is numbered 3 as well.
    EXPECT_EQ(model.beginMark({10, 10})->text, QStringLiteral("3"));
    model.addMark(Mark::Kind::counter, 3);
    EXPECT_EQ(model.selectedMark()->shape.text, QStringLiteral("3"));
    model.setSelection(EditorSelection::mark(model.project().marks[1].id));
    // Removing one of three counters leaves two, so the next one is 3 again: the number follows
    // how many are present, not how many were ever added.
    model.deleteSelection();
    model.addMark(Mark::Kind::counter, 4);
    EXPECT_EQ(model.selectedMark()->shape.text, QStringLiteral("3"));
}

TEST(EditorMarks, DraftsAndSelection) {
    Package package(12);
    EditorRig rig(package.session);
    VideoEditorModel& model = *rig.model;
    // Without a tool there is no draft.
    EXPECT_FALSE(model.beginMark({1, 2}));
    model.setTool(Mark::Kind::pen);
    const auto draft = model.beginMark({1, 2});
    ASSERT_TRUE(draft);
    // A pen collects points, so its draft already holds the pressed one; the rectangle's draft
    // below leaves the list empty.
    EXPECT_EQ(draft->points, QList<QPointF>{QPointF(1, 2)});
    EXPECT_EQ(draft->from, QPointF(1, 2));
    model.setTool(Mark::Kind::rect);
    EXPECT_TRUE(model.beginMark({1, 2})->points.isEmpty());
    EXPECT_TRUE(model.project().marks.isEmpty());

    model.addMark(Mark::Kind::rect, 1);
    const QUuid id = model.selectedMark()->id;
    // Moves away from Marks first, so that the switch made by selectMark() shows.
    model.setTab(InspectorTab::zoom);
    model.selectMark(id);
    EXPECT_EQ(model.tab(), InspectorTab::marks);
    model.setTab(InspectorTab::zoom);
    // Selecting nothing clears the selection but leaves the tab alone.
    model.selectMark(std::nullopt);
    EXPECT_EQ(model.tab(), InspectorTab::zoom);
    EXPECT_FALSE(model.selection());
}

TEST(EditorMarks, ADragIsOneUndoStepPerMark) {
    Package package(12);
    EditorRig rig(package.session);
    VideoEditorModel& model = *rig.model;
    model.addMark(Mark::Kind::rect, 1);
    model.addMark(Mark::Kind::arrow, 1);
    const QUuid rect = model.project().marks[0].id, arrow = model.project().marks[1].id;
    const auto steps = model.undoStack().size();
    std::vector<EditorProject> states{model.project()};
    // A body drag shifts the mark by the last argument, from wherever it is now. Two drags of 10
    // take the left edge from 672 to 692, and their shared key makes them one step.
    model.dragMark(rect, Mark::Handle::body, {0, 0}, {10, 0});
    model.dragMark(rect, Mark::Handle::body, {0, 0}, {10, 0});
    states.push_back(model.project());
    EXPECT_EQ(model.undoStack().size(), steps + 1);
    // The key holds the mark's id in upper case without braces, so drags of different marks cannot
    // join.
    EXPECT_EQ(model.lastEditKey(), QStringLiteral("mark-drag-") + rect.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(model.project().marks[0].shape.from, QPointF(692, 432));
    // An end handle goes to the point in the third argument instead, so the arrow's end lands on
    // (100, 100).
    model.dragMark(arrow, Mark::Handle::end, {100, 100}, {0, 0});
    states.push_back(model.project());
    // The rectangle's key was used before, but the arrow's drag came in between. Only consecutive
    // edits join, so this is a third step.
    model.dragMark(rect, Mark::Handle::body, {0, 0}, {1, 0});
    states.push_back(model.project());
    EXPECT_EQ(model.undoStack().size(), steps + 3);
    // Ends the run of drags; the next drag of the same mark then begins a fourth step instead of
    // joining the third.
    model.endEdit();
    model.dragMark(rect, Mark::Handle::start, {5, 5}, {0, 0});
    states.push_back(model.project());
    EXPECT_EQ(model.undoStack().size(), steps + 4);
    EXPECT_EQ(model.project().marks[1].shape.to, QPointF(100, 100));
    expectHistory(model, states, "mark drags");
}

TEST(EditorMarks, LayoutMapsViewPointsToRecordingPixels) {
    Package package(12);
    EditorRig rig(package.session);
    VideoEditorModel& model = *rig.model;
    // Without a background and zooms the recording fills the view, which leaves plain numbers: 800
    // / 1920 = 0.41667, and the centre of the view is the centre of the recording.
    model.edit(std::nullopt, [](EditorProject& p) {
        p.background.presetName = QStringLiteral("None");
        p.autoZoomEnabled = false;
    });
    MarkLayout layout = model.markLayout({800, 450});
    EXPECT_NEAR(layout.scale(), 0.41667, 1e-5);
    EXPECT_EQ(layout.toVideo({400, 225}), QPointF(960, 540));
    // transform() goes the other way from toVideo(), so the same pair of points has to come back.
    EXPECT_EQ(layout.transform().map(QPointF(960, 540)), QPointF(400, 225));
    // With a 2x zoom on the top-left quarter.
    model.edit(std::nullopt, [](EditorProject& p) {
        p.autoZoomEnabled = true;
        ZoomSegment zoom{QUuid::createUuid(), 0, 10, 2, {0, 0}, false, true};
        p.zooms = {zoom};
    });
    model.setPlayhead(5);
    // The layout is a value taken at one moment, for the zoom under the playhead, so it is asked
    // for again after the edit and the move to 5.
    layout = model.markLayout({800, 450});
    EXPECT_EQ(layout.zoom, QRectF(0, 0, 0.5, 0.5));
    // The view now shows the top-left half of each side, so its centre lies at a quarter of the
    // recording: 1920 / 4 = 480 and 1080 / 4 = 270.
    EXPECT_NEAR(layout.toVideo({400, 225}).x(), 480, 1e-9);
    EXPECT_NEAR(layout.toVideo({400, 225}).y(), 270, 1e-9);
    EXPECT_TRUE(layout.isUsable());
    // No picture: nothing to map.
    Package empty(12);
    empty.session.screenSize = QSizeF(0, 0);
    EditorRig none(empty.session);
    EXPECT_FALSE(none.model->markLayout({800, 450}).isUsable());
}

// --- Keyboard ---------------------------------------------------------------

EditorKey key(int code, const char* characters = "", bool command = false, bool shift = false, bool control = false,
              bool option = false, bool repeat = false) {
    // The flags are positional: command, shift, control, option, repeat. In the table below,
    // "Ctrl" in a row's name means command and "Super" means control. Letters come with code 0 and
    // are told apart by their characters.
    EditorKey k;
    k.code = code;
    k.characters = QString::fromLatin1(characters);
    k.command = command;
    k.shift = shift;
    k.control = control;
    k.option = option;
    k.isRepeat = repeat;
    return k;
}

struct KeyCase {
    const char* name;
    bool sheet;
    EditorKey key;
    VideoEditorModel::KeyAction action;
    // Signed, back being negative; it stays 0 for actions other than step.
    int frames = 0;
};

using A = VideoEditorModel::KeyAction;
// With command held only "z" does something, and option does not change that; control or option
// alone turns a key away. A held Space is consumed, so it counts as handled without toggling
// again. With the sheet up only Escape acts, with or without command.
const KeyCase kKeyCases[] = {
    {"Ctrl+Z", false, key(0, "z", true), A::undo},
    {"Ctrl+Shift+Z", false, key(0, "z", true, true), A::redo},
    {"Ctrl+Alt+Z", false, key(0, "z", true, false, false, true), A::undo},
    {"Ctrl+X", false, key(0, "x", true), A::none},
    {"Ctrl+W", false, key(0, "w", true), A::none},
    {"Super+Space", false, key(EditorKey::space, "", false, false, true), A::none},
    {"Alt+Right", false, key(EditorKey::right, "", false, false, false, true), A::none},
    {"Space", false, key(EditorKey::space), A::togglePlay},
    {"Space held", false, key(EditorKey::space, "", false, false, false, false, true), A::consumed},
    {"Backspace", false, key(EditorKey::backspace), A::deleteSelection},
    {"Delete", false, key(EditorKey::forwardDelete), A::deleteSelection},
    {"Escape", false, key(EditorKey::escape), A::close},
    {"Left", false, key(EditorKey::left), A::step, -1},
    {"Shift+Left", false, key(EditorKey::left, "", false, true), A::step, -30},
    {"Right", false, key(EditorKey::right), A::step, 1},
    {"Shift+Right", false, key(EditorKey::right, "", false, true), A::step, 30},
    {"a", false, key(0, "a"), A::chooseTool},
    {"Shift+A", false, key(0, "a", false, true), A::chooseTool},
    {"c", false, key(0, "c"), A::cut},
    {"z", false, key(0, "z"), A::toggleZoom},
    {"q", false, key(0, "q"), A::none},
    {"two letters", false, key(0, "ab"), A::none},
    {"sheet: Escape", true, key(EditorKey::escape), A::cancelExport},
    {"sheet: Ctrl+Escape", true, key(EditorKey::escape, "", true), A::cancelExport},
    {"sheet: Space", true, key(EditorKey::space), A::none},
    {"sheet: Delete", true, key(EditorKey::forwardDelete), A::none},
    {"sheet: Right", true, key(EditorKey::right), A::none},
    {"sheet: a", true, key(0, "a"), A::none},
    {"sheet: Ctrl+Z", true, key(0, "z", true), A::none},
};

TEST(EditorKeys, Decisions) {
    for (const KeyCase& row : kKeyCases) {
        const auto decision = VideoEditorModel::decideKey(row.key, row.sheet);
        EXPECT_EQ(decision.action, row.action) << row.name;
        EXPECT_EQ(decision.frames, row.frames) << row.name;
        // Consumed counts as handled too; only none leaves the key to others.
        EXPECT_EQ(decision.handled(), row.action != A::none) << row.name;
    }
}

TEST(EditorKeys, ActingOnTheModel) {
    Package package(12);
    EditorRig rig(package.session);
    VideoEditorModel& model = *rig.model;
    rig.installLatest();
    // A tool letter shows Marks; the same letter again puts the tool away.
    EXPECT_TRUE(model.handleKey(key(0, "a")));
    EXPECT_EQ(model.tool(), Mark::Kind::arrow);
    EXPECT_EQ(model.tab(), InspectorTab::marks);
    EXPECT_TRUE(model.handleKey(key(0, "a", false, true)));
    EXPECT_FALSE(model.tool());
    EXPECT_EQ(model.tab(), InspectorTab::marks);
    // Space toggles once however long it is held.
    EXPECT_TRUE(model.handleKey(key(EditorKey::space)));
    EXPECT_TRUE(model.handleKey(key(EditorKey::space, "", false, false, false, false, true)));
    // Still playing after the repeat: a second toggle would have paused it.
    EXPECT_TRUE(model.isPlaying());
    model.togglePlay();
    // Shift+Right moves one output second.
    EXPECT_TRUE(model.handleKey(key(EditorKey::right, "", false, true)));
    // Shift makes the step 30 frames, which is 1 s at 30 frames a second, counted from 0.
    EXPECT_DOUBLE_EQ(model.playhead(), 1);
    // "c" at a clip's edge does nothing but is handled.
    model.setPlayhead(0.02);
    const auto steps = model.undoStack().size();
    const EditorProject uncut = model.project();
    EXPECT_TRUE(model.handleKey(key(0, "c")));
    EXPECT_EQ(model.undoStack().size(), steps);
    EXPECT_TRUE(model.project() == uncut);
    // Escape closes the window; with the sheet up it puts the sheet away or stops the export.
    model.setExport(ExportState::form());
    EXPECT_TRUE(model.handleKey(key(EditorKey::escape)));
    EXPECT_TRUE(model.exportState().isHidden());
    // One Escape does one thing: it put the sheet away, so the window must stay.
    EXPECT_FALSE(model.shouldClose());
    std::stop_source exporting;
    model.setExportTask(exporting);
    model.setExport(ExportState::running(0.5, {}));
    EXPECT_TRUE(model.handleKey(key(EditorKey::escape)));
    // Copies of a std::stop_source share one stop state, so a request made through the model's
    // shows up in the test's own.
    EXPECT_TRUE(exporting.stop_requested());
    EXPECT_TRUE(model.exportState().isRunning());  // the export's own ending sets the sheet back
    // Does by hand what the end of the export would do. With the sheet hidden, the next Escape
    // reaches the window.
    model.setExport(ExportState::hidden());
    EXPECT_TRUE(model.handleKey(key(EditorKey::escape)));
    EXPECT_TRUE(model.shouldClose());
}

// --- Time texts ---------------------------------------------------------------

TEST(EditorTime, Clock) {
    // Rounding to tenths comes before the split into minutes, so 59.96 gives 1:00.0 and not
    // 0:60.0. Halves go up: 61.25 gives 1:01.3. Minutes are not turned into hours. Negative values
    // and NaN read as zero, and infinity stops at 1e14 s, which is 1666666666666 minutes and 40
    // seconds.
    const std::pair<double, const char*> rows[] = {
        {0, "0:00.0"}, {59.96, "1:00.0"}, {61.25, "1:01.3"}, {3600, "60:00.0"}, {-2, "0:00.0"},
        {0.05, "0:00.1"}, {9.94, "0:09.9"}, {std::nan(""), "0:00.0"},
        {std::numeric_limits<double>::infinity(), "1666666666666:40.0"},
    };
    // Compared as std::string, so that a failure prints readable text.
    for (const auto& [seconds, text] : rows) EXPECT_EQ(Time::clock(seconds).toStdString(), text) << seconds;
}

TEST(EditorTime, Short) {
    // The same rules with whole seconds: 59.5 rounds up to 1:00, and 125 is 2 x 60 + 5. A huge
    // value stops at 1e15 s, ten times the limit of the clock with tenths.
    const std::pair<double, const char*> rows[] = {
        {0.4, "0:00"}, {59.5, "1:00"}, {125, "2:05"}, {-1, "0:00"}, {std::nan(""), "0:00"}, {1e300, "16666666666666:40"},
    };
    for (const auto& [seconds, text] : rows) EXPECT_EQ(Time::shortClock(seconds).toStdString(), text) << seconds;
}

}  // namespace
