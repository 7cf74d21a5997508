// The editor model: its one undoable edit, the history's limits, the
// selection it prunes, what opening a package does, the autosave and the
// preview rebuild on manual timers.
#include "video-editor/EditorFixtures.h"

#include "platform/core/SystemLog.h"
#include "render/MediaFixtures.h"
#include "render/core/ZoomGeneration.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cmath>
#include <limits>
#include <thread>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

// One step of a history sequence: "k:NAME" a changing edit with key NAME,
// "k:-" one without a key, "same:NAME" an edit that changes nothing,
// "to:NAME=N" an edit with key NAME back to the project after change N (0:
// the opening one), "end", "undo", "redo". Change n is the n-th "k:" step;
// it sets the padding to a value of its own, so a project tells which
// change made it.
struct HistoryCase {
    // Becomes the test's name once its other characters are replaced by underscores, so two rows
    // must still differ after that replacement.
    const char* name;
    std::vector<std::string> steps;
    int undoSteps;
    int redoSteps;
    // The key an edit must repeat to join the current step. It is empty after a keyless edit, an
    // undo, a redo or the end of a gesture.
    std::optional<QString> lastKey;
    // The changes the history holds: what undo reaches, oldest first; the
    // current project; what redo reaches, in the order it does.
    std::vector<int> past;
    // A change number, where 0 stands for the opening project. The number belongs to the project's
    // content, so a "to:" step brings an earlier number back.
    int now;
    std::vector<int> undone;
};

// A step stores the project from before its first edit. In "another key opens a step" changes 1
// and 2 share the snapshot of 0, the shadow edit stores 2 and the last edit stores 3, which gives
// the past {0, 2, 3} with 4 as the current project. In the first case that returns to its start,
// the gesture stores 1 and comes back to 1, so ending it removes that snapshot and leaves {0}.
const HistoryCase kHistoryCases[] = {
    {"ten keyed edits are one step", {"k:padding", "k:padding", "k:padding", "k:padding", "k:padding", "k:padding",
                                      "k:padding", "k:padding", "k:padding", "k:padding"}, 1, 0, "padding", {0}, 10, {}},
    {"another key opens a step", {"k:padding", "k:padding", "k:shadow", "k:padding"}, 3, 0, "padding", {0, 2, 3}, 4, {}},
    {"a keyless edit ends a gesture", {"k:padding", "k:-", "k:padding"}, 3, 0, "padding", {0, 1, 2}, 3, {}},
    {"endEdit ends a gesture", {"k:padding", "end", "k:padding"}, 2, 0, "padding", {0, 1}, 2, {}},
    {"undo ends a gesture and a new edit drops redo", {"k:padding", "undo", "k:padding"}, 1, 0, "padding", {0}, 2, {}},
    {"an unchanged edit keeps the key", {"k:padding", "same:padding"}, 1, 0, "padding", {0}, 1, {}},
    {"an unchanged edit keeps redo", {"k:padding", "k:shadow", "undo", "same:-"}, 1, 1, std::nullopt, {0}, 1, {2}},
    {"undo of nothing does nothing", {"undo", "redo"}, 0, 0, std::nullopt, {}, 0, {}},
    {"undo and redo move one step", {"k:-", "k:-", "undo", "undo", "redo"}, 1, 1, std::nullopt, {0}, 1, {2}},
    {"redo ends a gesture", {"k:padding", "undo", "redo", "k:padding"}, 2, 0, "padding", {0, 1}, 2, {}},
    // A gesture that ends where it began is no step: undo goes to the one before.
    {"a gesture ended back where it began leaves no step", {"k:-", "k:padding", "k:padding", "to:padding=1", "end"},
     1, 0, std::nullopt, {0}, 1, {}},
    {"a gesture ended back at its start at once leaves no step", {"k:padding", "to:padding=0", "end"}, 0, 0,
     std::nullopt, {}, 0, {}},
    // Until it ends (two clicks on one toggle) it keeps its step.
    {"a gesture back where it began keeps its step while it goes on", {"k:-", "k:padding", "to:padding=1"}, 2, 0,
     "padding", {0, 1}, 1, {}},
    {"a gesture that passes its start is one step", {"k:-", "k:padding", "to:padding=1", "k:padding", "end"}, 2, 0,
     std::nullopt, {0, 1}, 3, {}},
    {"another gesture back to an earlier project is a step", {"k:padding", "to:shadow=0", "end"}, 2, 0, std::nullopt,
     {0, 1}, 0, {}},
    {"a keyless edit back to an earlier project is a step", {"k:-", "to:-=0", "end"}, 2, 0, std::nullopt, {0, 1}, 0,
     {}},
    {"ending after an undo takes no step", {"k:-", "k:padding", "undo", "end"}, 1, 1, std::nullopt, {0}, 1, {2}},
};

class HistoryTest : public testing::TestWithParam<HistoryCase> {};

// Plays the steps of a row against a real model, checks the two stacks and the key, and then walks
// the history to prove that the snapshots hold the right projects and not just the right number of
// them.
TEST_P(HistoryTest, Sequence) {
    Package package;
    EditorRig rig(package.session);
    VideoEditorModel& model = *rig.model;
    const EditorProject opening = model.project();
    // Change 1 gives 0.11, change 2 gives 0.12 and so on. These values differ from each other and
    // from the opening padding, without which a project could not be traced back to one change.
    const auto paddingOf = [&](int change) { return change == 0 ? opening.background.padding : 0.1 + change * 0.01; };
    // The change that made `project`, or -1 when none did.
    const auto changeOf = [&](const EditorProject& project) {
        // The longest row makes ten changes, so 20 leaves room. Whole projects are compared, which
        // means that a difference in any field besides the padding also ends in -1.
        for (int change = 0; change <= 20; ++change) {
            EditorProject made = opening;
            made.background.padding = paddingOf(change);
            if (project == made) return change;
        }
        return -1;
    };
    int changes = 0;
    for (const std::string& step : GetParam().steps) {
        // Cuts the key out of a step, from a start position up to an optional end. For
        // "to:padding=1" it is called with 3 and the position of the equals sign and yields
        // "padding"; a lone "-" yields no key at all.
        const auto keyOf = [&](std::size_t at, std::size_t end = std::string::npos) -> std::optional<QString> {
            const std::string key = step.substr(at, end == std::string::npos ? end : end - at);
            return key == "-" ? std::nullopt : std::optional(QString::fromStdString(key));
        };
        if (step.starts_with("k:")) {
            // Counts up before use, so that the first change is number 1 and 0 stays reserved for
            // the opening project.
            const double padding = paddingOf(++changes);
            EXPECT_TRUE(model.edit(keyOf(2), [&](EditorProject& p) { p.background.padding = padding; }));
        } else if (step.starts_with("to:")) {
            const std::size_t equals = step.find('=');
            const double padding = paddingOf(std::stoi(step.substr(equals + 1)));
            // Returning to an earlier project still counts as an edit, because the result differs
            // from the current project. The edit does not compare with the history; that happens
            // when the gesture ends.
            EXPECT_TRUE(model.edit(keyOf(3, equals), [&](EditorProject& p) { p.background.padding = padding; }));
        } else if (step.starts_with("same:"))
            EXPECT_FALSE(model.edit(keyOf(5), [](EditorProject&) {}));
        else if (step == "end")
            model.endEdit();
        else if (step == "undo")
            model.undo();
        else if (step == "redo")
            model.redo();
    }
    // Checked before the walk below, which itself moves entries between the stacks and clears the
    // key.
    EXPECT_EQ(model.undoStack().size(), GetParam().undoSteps);
    EXPECT_EQ(model.redoStack().size(), GetParam().redoSteps);
    EXPECT_EQ(model.lastEditKey(), GetParam().lastKey);

    // Walk the whole history back and forth, comparing the project at every step.
    std::vector<int> all = GetParam().past;
    // Joins the three parts into one line from oldest to newest. With the past {0}, 1 as the
    // current change and {2} undone it becomes {0, 1, 2}, and the current project sits at index 1,
    // the size of the past.
    all.push_back(GetParam().now);
    all.insert(all.end(), GetParam().undone.begin(), GetParam().undone.end());
    const std::size_t at = GetParam().past.size();
    EXPECT_EQ(changeOf(model.project()), all[at]) << "now";
    // The index is unsigned, so it is tested before being lowered. A loop with i >= 0 would not
    // end, and for an empty past this form does not run at all.
    for (std::size_t i = at; i-- > 0;) {
        model.undo();
        EXPECT_EQ(changeOf(model.project()), all[i]) << "undo to " << i;
    }
    // One undo more than there are steps must leave the project alone. For a row with an empty
    // past this is the sole undo of the walk.
    model.undo();
    EXPECT_EQ(changeOf(model.project()), all.front()) << "undo past the oldest";
    // Starts at 1 because the walk stands at the oldest project now. It runs through the current
    // project into the undone ones, so redo is tested across steps that the sequence itself never
    // undid.
    for (std::size_t i = 1; i < all.size(); ++i) {
        model.redo();
        EXPECT_EQ(changeOf(model.project()), all[i]) << "redo to " << i;
    }
    model.redo();
    EXPECT_EQ(changeOf(model.project()), all.back()) << "redo past the newest";
}

INSTANTIATE_TEST_SUITE_P(Edits, HistoryTest, testing::ValuesIn(kHistoryCases),
                         [](const testing::TestParamInfo<HistoryCase>& info) {
                             // GoogleTest takes letters, digits and underscores in the name of a
                             // parameterised case, while the rows are named with plain sentences.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(ModelHistory, OneUndoRestoresTheProjectBeforeAGesture) {
    Package package;
    EditorRig rig(package.session);
    const EditorProject before = rig.model->project();
    // The ten edits share one key and run from 0.01 to 0.1. A single undo has to skip the nine
    // values in between, and a single redo has to land on the last one.
    for (int i = 1; i <= 10; ++i)
        rig.model->edit(QStringLiteral("padding"), [i](EditorProject& p) { p.background.padding = i * 0.01; });
    rig.model->undo();
    EXPECT_EQ(rig.model->project(), before);
    rig.model->redo();
    EXPECT_DOUBLE_EQ(rig.model->project().background.padding, 0.1);
}

TEST(ModelHistory, KeepsAHundredSteps) {
    Package package;
    EditorRig rig(package.session);
    VideoEditorModel& model = *rig.model;
    const double first = model.project().background.padding;
    // One edit more than the limit. Without a key none of them merge, so each takes a snapshot,
    // and the padding equals the edit's number, which makes the snapshots easy to tell apart.
    for (int i = 1; i <= 101; ++i) model.edit(std::nullopt, [i](EditorProject& p) { p.background.padding = i; });
    EXPECT_EQ(model.undoStack().size(), 100);
    for (int i = 0; i < 100; ++i) model.undo();
    // The oldest snapshot (before the first edit) went; the project of the first edit is the earliest left.
    EXPECT_DOUBLE_EQ(model.project().background.padding, 1);
    EXPECT_NE(model.project().background.padding, first);
    // The history is used up, so a further undo must neither reach the dropped project nor add to
    // the redo steps counted below.
    model.undo();
    EXPECT_DOUBLE_EQ(model.project().background.padding, 1);
    EXPECT_EQ(model.redoStack().size(), 100);
}

TEST(ModelHistory, DropsAnEditThatLeavesANumberTheFileCannotHold) {
    Package package;
    EditorRig rig(package.session);
    QSignalSpy changed(rig.model.get(), &VideoEditorModel::projectChanged);
    // JSON has no form for these numbers. The edit is refused as a whole: it returns false,
    // signals no change, takes no undo step and leaves no key behind that a later edit could join.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(rig.model->edit(QStringLiteral("padding"), [bad](EditorProject& p) { p.background.padding = bad; }));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(rig.model->undoStack().isEmpty());
    EXPECT_FALSE(rig.model->lastEditKey());
}

TEST(ModelHistory, ASelectionOfAnElementThatWentIsCleared) {
    Package package;
    EditorRig rig(package.session);
    VideoEditorModel& model = *rig.model;
    // The test relies on the two marks having different ids by default, since the selection refers
    // to a mark by id and not by its position in the list.
    TimedMark first, second;
    model.edit(std::nullopt, [&](EditorProject& p) { p.marks = {first, second}; });
    model.setSelection(EditorSelection::mark(first.id));
    // An edit elsewhere keeps it.
    model.edit(std::nullopt, [](EditorProject& p) { p.background.shadow = 0.2; });
    EXPECT_EQ(model.selection(), EditorSelection::mark(first.id));
    // Removing the mark clears it; undo brings the mark back but not the selection.
    model.edit(std::nullopt, [](EditorProject& p) { p.marks.removeFirst(); });
    EXPECT_FALSE(model.selection());
    model.undo();
    EXPECT_FALSE(model.selection());
    // Redo of the removal clears a selection made meanwhile.
    model.setSelection(EditorSelection::mark(first.id));
    // The first mark exists again after the undo and could be selected, but the redo removes it
    // once more. Redo therefore has to check the selection just as an edit does.
    model.redo();
    EXPECT_FALSE(model.selection());
    // Undo and redo keep a selection whose element stays.
    model.setSelection(EditorSelection::mark(second.id));
    // The undo brings the first mark back and the redo takes it away, while the second is present
    // in both projects.
    model.undo();
    model.redo();
    EXPECT_EQ(model.selection(), EditorSelection::mark(second.id));
}

TEST(ModelHistory, BindingsWriteKeyedEdits) {
    Package package;
    EditorRig rig(package.session);
    // The accessor returns a reference into the project, which serves for reading as well as for
    // writing. Writing goes through an edit with the given key, so the two values set below merge
    // into one undo step, like a drag.
    auto padding = rig.model->binding<double>([](EditorProject& p) -> double& { return p.background.padding; },
                                              QStringLiteral("padding"));
    EXPECT_DOUBLE_EQ(padding.get(), 0.08);
    const EditorProject opening = rig.model->project();
    padding.set(0.1);
    padding.set(0.12);
    EXPECT_DOUBLE_EQ(padding.get(), 0.12);
    EXPECT_EQ(rig.model->undoStack().size(), 1);
    EXPECT_EQ(rig.model->lastEditKey(), QStringLiteral("padding"));
    const EditorProject set = rig.model->project();
    rig.model->undo();
    EXPECT_EQ(rig.model->project(), opening);
    rig.model->redo();
    EXPECT_EQ(rig.model->project(), set);
}

// --- Opening ---------------------------------------------------------------

QList<CursorSample> clickAtFive() {
    QList<CursorSample> cursor;
    // 601 samples at 60 a second cover 0 to 10 s inclusive. The pointer stays in one place, and
    // sample 300, at 5 s, is the only one with its first flag set.
    for (int i = 0; i <= 600; ++i) cursor.append({i / 60.0, QPointF(0.3, 0.4), i == 300, false});
    return cursor;
}

TEST(ModelOpening, ANewPackageGetsItsSegmentAndZoomsOutsideTheHistory) {
    Package package(10, clickAtFive());
    EditorRig rig(package.session);
    const EditorProject& project = rig.model->project();
    ASSERT_EQ(project.segments.size(), 1);
    EXPECT_EQ(project.segments[0].start, 0);
    EXPECT_EQ(project.segments[0].end, 10);
    EXPECT_EQ(project.segments[0].speed, 1);
    // The expected zooms come from the same generator and options, so the test pins that opening
    // uses them and not which zooms they give.
    const QList<ZoomSegment> generated =
        ZoomGeneration::segments(package.session.cursor, 10, ZoomGeneration::editorOptions);
    ASSERT_EQ(project.zooms.size(), generated.size());
    // Without this check an empty result on both sides would let the loop below pass without
    // comparing anything.
    ASSERT_FALSE(generated.isEmpty());
    for (qsizetype i = 0; i < generated.size(); ++i) {
        EXPECT_EQ(project.zooms[i].start, generated[i].start);
        EXPECT_EQ(project.zooms[i].end, generated[i].end);
        EXPECT_EQ(project.zooms[i].level, generated[i].level);
    }
    // The segment and the zooms were added without an undo step, so a user cannot undo back to a
    // project without its segment.
    EXPECT_TRUE(rig.model->undoStack().isEmpty());
    EXPECT_TRUE(rig.model->hasVideo());
    // Saved 0.4 s after opening.
    EXPECT_EQ(rig.model->saveState(), SaveState::saving());
    rig.timers.advance(399ms);
    EXPECT_FALSE(fs::exists(package.project()));
    rig.timers.advance(1ms);
    EXPECT_TRUE(fs::exists(package.project()));
    EXPECT_EQ(rig.model->saveState(), SaveState::saved());
}

TEST(ModelOpening, AReopenedPackageGeneratesNothing) {
    Package package(10, clickAtFive());
    EditorProject stored;
    // The stored project has a segment but no zooms, although the cursor would yield some. A user
    // may have deleted them, so their absence must not be taken for a new package.
    stored.segments = {VideoSegment{QUuid::createUuid(), 0, 10, 1}};
    ASSERT_TRUE(RecordingStore::write(stored, package.project()));
    EditorRig rig(package.session);
    EXPECT_TRUE(rig.model->project().zooms.isEmpty());
    EXPECT_EQ(rig.model->saveState(), SaveState::saved());
    // No timer may wait: the stored project was not changed by opening it, so there is nothing to
    // save.
    EXPECT_EQ(rig.timers.pending(), 0);
}

TEST(ModelOpening, ADamagedProjectIsSetAsideAndNothingWrittenUntilAnEdit) {
    Package package(10, clickAtFive());
    // The text is cut short on purpose so that decoding fails. The damaged file must end up under
    // another name, since the first save would otherwise overwrite what could still be recovered
    // from it.
    writeFile(package.project(), "{ not json");
    EditorRig rig(package.session);
    EXPECT_TRUE(rig.model->project().zooms.isEmpty());
    EXPECT_EQ(rig.model->project().segments.size(), 1);
    EXPECT_TRUE(fs::exists(package.folder / "project.json.damaged"));
    // Far beyond the 0.4 s after which a new package is saved, so a save scheduled by opening
    // would have run by now.
    rig.timers.advance(1s);
    EXPECT_FALSE(fs::exists(package.project()));
    rig.model->edit(std::nullopt, [](EditorProject& p) { p.background.shadow = 0.1; });
    rig.timers.advance(400ms);
    EXPECT_TRUE(fs::exists(package.project()));
}

TEST(ModelOpening, NoVideoWithoutDurationOrScreenFile) {
    Package empty(0);
    EditorRig none(empty.session);
    EXPECT_FALSE(none.model->hasVideo());
    EXPECT_TRUE(none.model->project().segments.isEmpty());
    EXPECT_TRUE(none.renderer->builds.empty());

    Package missing(10);
    // The session still states 10 seconds here. The missing movie alone must be enough for the
    // package to count as having no video.
    fs::remove(missing.folder / "screen.mov");
    EditorRig rig(missing.session);
    EXPECT_FALSE(rig.model->hasVideo());
    EXPECT_TRUE(rig.renderer->builds.empty());
    // With no build started there is neither a result nor a failure to report, so the state stays
    // where it began.
    EXPECT_EQ(rig.model->previewState(), PreviewState::loading());
    // Edits are still saved.
    rig.model->edit(std::nullopt, [](EditorProject& p) { p.background.shadow = 0.1; });
    rig.timers.advance(400ms);
    EXPECT_TRUE(fs::exists(missing.project()));
}

TEST(ModelOpening, AStoredLengthIsBelievedUnlessTheScreenVideoSaysOtherwise) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN(), kInf = std::numeric_limits<double>::infinity();
    // The rows show how far the two lengths may differ: 7 against 6 is kept, while 8 and 4 against
    // 6 give way to the video. Stored lengths that are not positive or not finite give way as
    // well, provided the video has a usable length.
    const struct {
        double stored;
        std::optional<double> video;
        double believed;
    } rows[] = {
        {-5, 6, 6},    {0, 6, 6},       {kNaN, 6, 6},   {kInf, 6, 6},  {-kInf, 6, 6},
        {1e308, 6, 6}, {6.5, 6, 6.5},   {5.5, 6, 5.5},  {7, 6, 7},     {8, 6, 6},   {4, 6, 6},
        // Without a length of its own the video cannot correct anything.
        {-5, std::nullopt, -5}, {1e308, std::nullopt, 1e308}, {8, 0, 8}, {8, kNaN, 8},
    };
    for (const auto& row : rows) {
        const double believed = VideoEditorModel::believedDuration(row.stored, row.video);
        // NaN compares unequal even to itself, so a row that expects it needs the second test.
        EXPECT_TRUE(believed == row.believed || (std::isnan(believed) && std::isnan(row.believed)))
            << row.stored << " with a video of " << row.video.value_or(-1) << " gave " << believed;
    }
}

TEST(ModelOpening, ALengthThatLiesGivesWayToTheScreenVideosAndSaysSoOnce) {
    // The 2 s screen movie under lengths as session.json may hold them, and
    // as a record in memory may (JSON carries no NaN nor infinity).
    const struct {
        double stored;
        bool viaFile;
        double believed;
    } rows[] = {{-5, true, 2}, {0, true, 2}, {1e308, true, 2}, {2.5, true, 2.5}, {4, true, 2},
                {std::numeric_limits<double>::quiet_NaN(), false, 2}, {std::numeric_limits<double>::infinity(), false, 2}};
    for (const auto& row : rows) {
        test::TempHome home;
        RecordingSession take;
        // A row that cannot pass through JSON is written with a valid 2 first, and its real value
        // is put into the loaded record afterwards.
        take.duration = row.viaFile ? row.stored : 2;
        take.screenSize = {1280, 720};
        const fs::path package = test::makePackage(home.path(), {test::screenMovie(), {}, {}, {}, take});
        std::expected<RecordingSession, RecordingError> loaded = RecordingSession::load(package);
        ASSERT_TRUE(loaded) << loaded.error().description().toStdString();
        if (!row.viaFile) loaded->duration = row.stored;

        QStringList said;
        // The sink refers to a local list, so it is taken out again right after the rig is built.
        // Left installed, a later log line would write into a list that no longer exists.
        SystemLog::setSink([&](const QString& line) { said << line; });
        EditorRig rig(*loaded);
        SystemLog::setSink({});
        const VideoEditorModel& model = *rig.model;
        // The length is read from the movie file and may differ slightly from a round 2 seconds.
        // The segment's end, in contrast, must equal the corrected length exactly.
        EXPECT_NEAR(model.session().duration, row.believed, 0.05) << row.stored;
        EXPECT_TRUE(model.hasVideo()) << row.stored;
        ASSERT_EQ(model.project().segments.size(), 1) << row.stored;
        EXPECT_EQ(model.project().segments[0].end, model.session().duration) << row.stored;
        // True for NaN as well, because it is unequal to every number. The 2.5 row is the one that
        // is believed as stored, and there the log must stay silent.
        const bool replaced = row.believed != row.stored;
        ASSERT_EQ(said.size(), replaced ? 1 : 0) << row.stored << ": " << said.join('\n').toStdString();
        if (replaced) {
            EXPECT_TRUE(said[0].contains(QStringLiteral("screen video"))) << said[0].toStdString();
        }
    }
}

// --- Autosave and rebuild --------------------------------------------------

TEST(ModelAutosave, FiveEditsATenthApartWriteOnce) {
    Package package;
    EditorRig rig(package.session);
    // Lets the save of the new package pass before the counter is connected, so that it is not
    // counted among the writes below.
    rig.timers.advance(1s);  // the first save of the new package
    QSignalSpy states(rig.model.get(), &VideoEditorModel::saveStateChanged);
    int writes = 0;
    QObject::connect(rig.model.get(), &VideoEditorModel::saveStateChanged, [&] {
        // Counts arrivals at the saved state. The signal also comes for the change to saving,
        // which must not count.
        if (rig.model->saveState() == SaveState::saved()) ++writes;
    });
    for (int i = 0; i < 5; ++i) {
        rig.model->edit(std::nullopt, [i](EditorProject& p) { p.background.padding = 0.2 + i * 0.01; });
        EXPECT_EQ(rig.model->saveState(), SaveState::saving());
        rig.timers.advance(100ms);
    }
    // Every edit starts the 400 ms again. The edits fall at 0, 100, 200, 300 and 400 ms and the
    // loop ends at 500, so the save is due at 800: 299 ms more is just short of it and the next
    // millisecond reaches it.
    rig.timers.advance(299ms);
    EXPECT_EQ(writes, 0);
    rig.timers.advance(1ms);
    EXPECT_EQ(writes, 1);
    EXPECT_DOUBLE_EQ(
        RecordingStore::decodeProject(QByteArray::fromStdString(readFile(package.project())))->background.padding,
        0.24);
}

TEST(ModelAutosave, AFailedWriteSaysWhyAndTheNextEditTriesAgain) {
    Package package;
    EditorRig rig(package.session);
    // A folder in the file's place makes the write fail without depending on permissions, which
    // would not stop a test that runs as root.
    fs::create_directories(package.project());  // "project.json" a folder: it cannot be written
    rig.timers.advance(400ms);
    ASSERT_EQ(rig.model->saveState().kind, SaveState::Kind::failed);
    EXPECT_TRUE(rig.model->saveState().message.startsWith(QStringLiteral("project.json could not be written")))
        << rig.model->saveState().message.toStdString();
    // A failure must not end the autosave. The next edit replaces the message with the saving
    // state and schedules another attempt.
    rig.model->edit(std::nullopt, [](EditorProject& p) { p.background.shadow = 0.1; });
    EXPECT_EQ(rig.model->saveState(), SaveState::saving());
}

// Closing must not encode and write a large project that did not change;
// a project file that went away meanwhile is written again.
TEST(ModelAutosave, AnUnchangedProjectIsWrittenOnlyWhenItsFileIsGone) {
    for (const bool removed : {false, true}) {
        Package package;
        {
            // The inner scope ends the first editor before the second one opens the same package,
            // so the file then holds a finished save.
            EditorRig first(package.session);
            first.model->edit(std::nullopt, [](EditorProject& p) { p.background.padding = 0.25; });
            first.model->teardown();
        }
        // JSON ignores the added blank lines, so the project reads the same, but a rewrite would
        // lose them. The bytes thus reveal whether closing wrote the file. The stream is a
        // temporary and closes at the end of the statement, before the file is read back.
        std::ofstream(package.project(), std::ios::app) << "\n\n";  // still the same project, other bytes
        const std::string stored = readFile(package.project());
        EditorRig rig(package.session);
        rig.timers.advance(1s);
        if (removed) fs::remove(package.project());
        rig.model->teardown();
        EXPECT_EQ(rig.model->saveState(), SaveState::saved()) << removed;
        const std::string now = readFile(package.project());
        // With the file in place its bytes must be untouched. When it was removed, the new file
        // lacks the two blank lines and so differs from the old bytes.
        EXPECT_EQ(now == stored, !removed) << removed;
        EXPECT_DOUBLE_EQ(RecordingStore::decodeProject(QByteArray::fromStdString(now))->background.padding, 0.25)
            << removed;
    }
}

// The window's autosave writes on a thread of its own: the timer only hands
// the project over, a save finished after a later change does not call it
// saved, and closing writes the newest project after the saves still queued.
TEST(ModelAutosave, SavesAsideKeepTheirOrderAndClosingWritesTheNewest) {
    Package package;
    // The second argument turns on saving on a separate thread. In the other tests a save is
    // complete as soon as the timers have been advanced.
    EditorRig rig(package.session, true);
    const auto settleSaves = [&] {
        // The result of a save reaches the model through the event loop, so waiting must process
        // events and not just sleep. The number of turns is limited so that a save that hangs
        // fails the test instead of blocking it.
        for (int i = 0; i < 200 && rig.model->saveState() == SaveState::saving(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(5ms);
        }
    };
    const auto stored = [&] {
        return RecordingStore::decodeProject(QByteArray::fromStdString(readFile(package.project())))
            ->background.padding;
    };
    rig.timers.advance(1s);
    EXPECT_EQ(rig.model->saveState(), SaveState::saving());  // handed over, not written on this thread
    settleSaves();
    ASSERT_EQ(rig.model->saveState(), SaveState::saved());

    rig.model->edit(std::nullopt, [](EditorProject& p) { p.background.padding = 0.3; });
    rig.timers.advance(400ms);
    rig.model->edit(std::nullopt, [](EditorProject& p) { p.background.padding = 0.35; });
    // The save of 0.3 finishes, but the project has changed since.
    for (int i = 0; i < 400 && stored() != 0.3; ++i) std::this_thread::sleep_for(5ms);
    // The loop before this line sleeps without processing events. The file can therefore hold 0.3
    // while the model has not yet heard that the save finished.
    ASSERT_DOUBLE_EQ(stored(), 0.3);
    // Delivers that report now. The newer 0.35 is still unsaved, so the model must not change to
    // saved because of it.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(rig.model->saveState(), SaveState::saving());
    rig.model->teardown();
    EXPECT_EQ(rig.model->saveState(), SaveState::saved());
    EXPECT_DOUBLE_EQ(stored(), 0.35);
    // Lets late reports from the worker arrive after closing. They must change neither the state
    // nor the file, which an older save finishing last would set back to 0.3.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(rig.model->saveState(), SaveState::saved());
    EXPECT_DOUBLE_EQ(stored(), 0.35);
}

TEST(ModelRebuild, TheFirstBuildStartsAtOnceAndInstallsAtThePlayhead) {
    Package package;
    EditorRig rig(package.session);
    // No timer has been advanced yet, so this build cannot come from the debounce that later edits
    // go through.
    ASSERT_EQ(rig.renderer->builds.size(), 1u);
    EXPECT_EQ(rig.model->previewState(), PreviewState::loading());
    rig.installLatest();
    EXPECT_EQ(rig.model->previewState(), PreviewState::ready());
    // The model works with two players. A new item is prepared in the idle one and the two then
    // change roles, after which the player now idle must hold nothing.
    EXPECT_TRUE(rig.active().currentItem());
    EXPECT_FALSE(rig.idle().currentItem());
}

TEST(ModelRebuild, DebouncesAndDropsSupersededBuilds) {
    Package package;
    EditorRig rig(package.session);
    rig.installLatest();
    // The shared key makes the calls one gesture, as when a slider is dragged.
    const auto drag = [&](double padding) {
        rig.model->edit(QStringLiteral("padding"), [padding](EditorProject& p) { p.background.padding = padding; });
    };
    drag(0.1);
    rig.timers.advance(100ms);
    drag(0.12);
    // The second drag comes at 100 ms and restarts the wait of 150 ms, so the build is due at 250.
    // This call stops at 249, and the build that starts 1 ms later carries only the newest
    // padding.
    rig.timers.advance(149ms);
    EXPECT_EQ(rig.renderer->builds.size(), 1u);
    rig.timers.advance(1ms);
    ASSERT_EQ(rig.renderer->builds.size(), 2u);
    EXPECT_DOUBLE_EQ(rig.renderer->builds[1]->project.background.padding, 0.12);
    // A newer change while the build runs supersedes it: its result is dropped silently.
    drag(0.14);
    rig.timers.advance(150ms);
    ASSERT_EQ(rig.renderer->builds.size(), 3u);
    // The outdated build is finished with an error on purpose: if the model still listened to it,
    // the preview state would change to failed.
    rig.renderer->finish(1, std::unexpected(RenderError::missingFrame()));
    settle();
    EXPECT_EQ(rig.model->previewState(), PreviewState::ready());
    EXPECT_FALSE(rig.idle().currentItem());
}

TEST(ModelRebuild, ATextMarkEditSavesWithoutRebuilding) {
    Package package;
    EditorRig rig(package.session);
    rig.installLatest();
    TimedMark text;
    text.shape.kind = Mark::Kind::text;
    rig.model->edit(std::nullopt, [&](EditorProject& p) { p.marks.append(text); });
    // One second exceeds both the 150 ms of a rebuild and the 400 ms of a save, so a rebuild that
    // was scheduled would have started as well.
    rig.timers.advance(1s);
    EXPECT_EQ(rig.renderer->builds.size(), 1u);
    EXPECT_EQ(rig.model->saveState(), SaveState::saved());
    // A blur mark is in the preview's picture: it rebuilds, and so does its undo.
    TimedMark blur;
    blur.shape.kind = Mark::Kind::blur;
    rig.model->edit(std::nullopt, [&](EditorProject& p) { p.marks.append(blur); });
    rig.timers.advance(1s);
    EXPECT_EQ(rig.renderer->builds.size(), 2u);
    // What counts is how the two projects differ, not which way the change goes. Removing the blur
    // by undo alters the picture as much as adding it did.
    rig.model->undo();
    rig.timers.advance(1s);
    EXPECT_EQ(rig.renderer->builds.size(), 3u);
    // Undo of the text mark alone does not.
    rig.model->undo();
    rig.timers.advance(1s);
    EXPECT_EQ(rig.renderer->builds.size(), 3u);
}

TEST(ModelRebuild, AFailedBuildKeepsTheOldItem) {
    Package package;
    EditorRig rig(package.session);
    // Keeps the first item so that later checks can prove it is the very same one, and not just
    // that some item is present.
    const auto first = rig.installLatest();
    rig.model->edit(std::nullopt, [](EditorProject& p) { p.background.padding = 0.2; });
    rig.timers.advance(150ms);
    rig.renderer->finish(1, std::unexpected(RenderError::reader(QStringLiteral("broken"))));
    settle();
    EXPECT_EQ(rig.model->previewState(), PreviewState::failed(QStringLiteral("Reading the recording failed: broken")));
    EXPECT_EQ(rig.active().currentItem(), first);
    // An install that fails in the player says so and keeps it too.
    rig.model->edit(std::nullopt, [](EditorProject& p) { p.background.padding = 0.3; });
    rig.timers.advance(150ms);
    // This build succeeds, so the failure that follows comes from a later stage: the idle player
    // has the item but cannot get it ready.
    rig.renderer->finish(2, placeholderItem());
    settle();
    rig.idle().fail(QString());
    rig.idle().finishSeek(false);
    settle();
    EXPECT_EQ(rig.model->previewState(), PreviewState::failed(QStringLiteral("The preview could not be prepared.")));
    EXPECT_EQ(rig.active().currentItem(), first);
    // The failed item must leave the idle player, so that the next good build starts from an empty
    // one.
    EXPECT_FALSE(rig.idle().currentItem());
    // Editing and saving go on; a later good build is ready again.
    rig.model->edit(std::nullopt, [](EditorProject& p) { p.background.padding = 0.4; });
    // Long enough for both timers, the build at 150 ms and the save at 400 ms. The earlier preview
    // failures must hold up neither of them.
    rig.timers.advance(400ms);
    EXPECT_EQ(rig.model->saveState(), SaveState::saved());
    rig.installLatest();
    EXPECT_EQ(rig.model->previewState(), PreviewState::ready());
}

TEST(ModelRebuild, AnItemBuiltPastTheKeptEndIsShownAtTheEnd) {
    Package package(12);
    EditorRig rig(package.session);
    rig.installLatest();
    rig.model->edit(std::nullopt, [](EditorProject& p) { p.segments = {VideoSegment{QUuid::createUuid(), 0, 4, 1}}; });
    // 9 s lies inside the 12 s recording but past the 4 s that the edit keeps. The item under
    // construction ends at 4, so the seek on the idle player has to go there and not to 9.
    rig.model->setPlayhead(9);
    rig.timers.advance(150ms);
    rig.renderer->finish(1, placeholderItem());
    settle();
    ASSERT_TRUE(rig.idle().seekWaiting());
    EXPECT_EQ(rig.idle().seeks().back(), (FakePlayer::SeekRequest{4, 0, 0}));
}

TEST(ModelRebuild, TeardownStopsEverythingAndSaves) {
    Package package;
    EditorRig rig(package.session);
    rig.installLatest();
    rig.timers.advance(1s);
    rig.model->edit(std::nullopt, [](EditorProject& p) { p.background.padding = 0.3; });
    std::stop_source exportStop;
    // Copies of a stop source share one state, so the request made by teardown can be seen through
    // the local object.
    rig.model->setExportTask(exportStop);
    rig.model->togglePlay();
    // The edit is still waiting for its timers here. Teardown has to write it at once, because it
    // would be lost if the save were simply cancelled.
    rig.model->teardown();
    EXPECT_FALSE(rig.model->isPlaying());
    EXPECT_TRUE(exportStop.stop_requested());
    EXPECT_EQ(rig.model->saveState(), SaveState::saved());
    EXPECT_EQ(RecordingStore::decodeProject(QByteArray::fromStdString(readFile(package.project())))->background.padding,
              0.3);
    // The pending save and rebuild do nothing more.
    const auto written = fs::last_write_time(package.project());
    rig.timers.advance(1s);
    // The count is still that of the first build: the rebuild scheduled by the edit was dropped,
    // so no renderer work starts after closing.
    EXPECT_EQ(rig.renderer->builds.size(), 1u);
    EXPECT_EQ(fs::last_write_time(package.project()), written);
    EXPECT_FALSE(rig.active().currentItem());
}

}  // namespace
