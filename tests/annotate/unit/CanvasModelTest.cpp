// The editor canvas's editing rules, driven through the model with view
// points: a 200 x 100 image in a 240 x 140 view sits at (20, 20), one view
// point per image pixel, so image point p is view point p + (20, 20).
#include "annotate/MarkFixture.h"
#include "annotate/core/CanvasModel.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pelmar;
using pelmar::test::mark;
using pelmar::test::origin;
using Key = CanvasModel::Key;

namespace {

QImage whiteImage(QSize size = {200, 100}) {
    QImage image(size, QImage::Format_RGB32);
    // A QImage made from a size starts with undefined pixels, and the colour tests read them.
    image.fill(Qt::white);
    return image;
}

CanvasModel model(const QImage& image = whiteImage()) {
    CanvasModel m(image);
    // The view size has to be set before the first press, because view points are mapped to image
    // points through it.
    m.setViewSize({240, 140});
    return m;
}

// Press and release at image points with the current tool.
CanvasModel::Effects draw(CanvasModel& m, QPointF from, QPointF to) {
    // Press and drag effects are dropped; callers get those of the release. A drag is sent even
    // when both points are equal, so a click made this way differs from a bare press and release.
    m.press(origin + from);
    m.drag(origin + to);
    return m.release();
}

// The search goes mark by mark from the top, and within a mark the handles come before the body.
// That is why point (65, 52), about 5 points from the arrow's tail, picks the tail when the arrow
// is on top but the rect's body when the rect is.
TEST(CanvasModel, HitsTheTopmostMarkAndItsHandlesBeforeItsBody) {
    const Mark rect = mark(Mark::Kind::rect, {20, 20}, {120, 80}, 4);
    const Mark arrow = mark(Mark::Kind::arrow, {60, 50}, {180, 90}, 4);
    struct Case {
        const char* name;
        QList<Mark> marks;
        QPointF at;
        // Position in the list, where later marks lie on top: index 1 is the upper mark of the
        // two.
        int index;
        Mark::Handle handle;
    };
    const Case cases[] = {
        {"arrow over rect: its tail wins over the rect's body", {rect, arrow}, {65, 52}, 1, Mark::Handle::start},
        {"arrow over rect: its tip", {rect, arrow}, {176, 88}, 1, Mark::Handle::end},
        {"rect over arrow: the rect's body wins", {arrow, rect}, {65, 52}, 1, Mark::Handle::body},
        {"rect over arrow: the rect's corner", {arrow, rect}, {26, 25}, 1, Mark::Handle::start},
        {"outside the rect, only the arrow's body", {arrow, rect}, {150, 75}, 0, Mark::Handle::body},
    };
    for (const Case& c : cases) {
        CanvasModel m = model();
        m.setMarks(c.marks);
        // An empty tool is the selection tool.
        m.setTool(std::nullopt);
        const CanvasModel::Effects e = m.press(origin + c.at);
        EXPECT_EQ(m.selection(), c.index) << c.name;
        EXPECT_EQ(m.grabbed(), c.handle) << c.name;
        // The effect is an optional inside an optional: the outer one says whether a selection is
        // reported at all, the inner one holds the mark, or nothing when the press missed.
        ASSERT_TRUE(e.selected && *e.selected) << c.name;
        EXPECT_EQ((*e.selected)->kind, c.marks[c.index].kind) << c.name;
    }

    // A miss with the selection tool reports nothing selected; a drawing
    // tool's press clears the selection without reporting.
    CanvasModel m = model();
    m.setMarks({rect});
    m.setTool(std::nullopt);
    m.press(origin + QPointF(50, 50));
    m.release();
    const CanvasModel::Effects miss = m.press(origin + QPointF(190, 5));
    EXPECT_EQ(m.selection(), std::nullopt);
    ASSERT_TRUE(miss.selected);
    EXPECT_EQ(*miss.selected, std::nullopt);
    m.release();
    // The rect is selected again so that the ellipse tool's press below has a selection to clear.
    m.press(origin + QPointF(50, 50));
    m.release();
    m.setTool(Mark::Kind::ellipse);
    EXPECT_FALSE(m.press(origin + QPointF(5, 5)).selected);
    EXPECT_EQ(m.selection(), std::nullopt);
}

TEST(CanvasModel, DraggingAHandleOrTheBodyEditsTheSelectedMark) {
    CanvasModel m = model();
    m.setMarks({mark(Mark::Kind::rect, {20, 20}, {120, 80}, 4)});
    m.setTool(std::nullopt);
    // The press lands exactly on the end corner, so `to` follows the pointer and `from` stays put.
    draw(m, {120, 80}, {150, 90});  // the end handle
    EXPECT_EQ(m.marks()[0].to, QPointF(150, 90));
    EXPECT_EQ(m.grabbed(), std::nullopt);
    EXPECT_EQ(m.selection(), 0);
    // The pointer moves by (10, -5), and both corners shift by that amount. The end corner starts
    // from (150, 90), where the first drag left it.
    draw(m, {60, 50}, {70, 45});  // the body
    EXPECT_EQ(m.marks()[0].from, QPointF(30, 15));
    EXPECT_EQ(m.marks()[0].to, QPointF(160, 85));
    // The marks given through setMarks are not in the history, so the two steps are the two drags.
    EXPECT_EQ(m.history().size(), 2) << "one step per drag";
    m.press(origin + QPointF(60, 50));  // a click without a drag changes nothing
    m.release();
    EXPECT_EQ(m.history().size(), 2);
}

// No drag is sent here, and still the mark is kept, with both corners at the press point. It takes
// the current colour and the default width.
TEST(CanvasModel, AClickMakesAZeroSizeMarkAndSelectsIt) {
    CanvasModel m = model();
    m.setTool(Mark::Kind::rect);
    m.setColor(Qt::green);
    m.press(origin + QPointF(40, 30));
    const CanvasModel::Effects e = m.release();
    ASSERT_EQ(m.marks().size(), 1);
    const Mark& r = m.marks()[0];
    EXPECT_EQ(r.kind, Mark::Kind::rect);
    EXPECT_EQ(r.from, QPointF(40, 30));
    EXPECT_EQ(r.to, r.from);
    EXPECT_EQ(r.color, QColor(Qt::green));
    EXPECT_EQ(r.width, CanvasModel::defaultStrokeWidth);
    EXPECT_EQ(m.selection(), 0);
    ASSERT_TRUE(e.selected && *e.selected);
    EXPECT_EQ((*e.selected)->from, r.from);
    // The step names the mark by its id rather than its list position, so it still finds the mark
    // after others are deleted or put back.
    const CanvasModel::Step added{.kind = CanvasModel::Step::Kind::add, .mark = m.markIds()[0]};
    EXPECT_EQ(m.history(), QList<CanvasModel::Step>{added});
}

// The press point opens the stroke and each drag adds its own point, even one a single pixel away,
// as (11, 10) is. Until the release the stroke is a draft outside marks(), though drawnMarks()
// already includes it.
TEST(CanvasModel, APenRecordsEveryDragPoint) {
    CanvasModel m = model();
    m.setTool(Mark::Kind::pen);
    m.press(origin + QPointF(10, 10));
    m.drag(origin + QPointF(11, 10));
    m.drag(origin + QPointF(30, 40));
    ASSERT_TRUE(m.draft());
    EXPECT_EQ(m.drawnMarks().size(), 1) << "the draft is drawn after the marks";
    m.release();
    EXPECT_EQ(m.marks()[0].points, (QList<QPointF>{{10, 10}, {11, 10}, {30, 40}}));
    EXPECT_EQ(m.draft(), std::nullopt);
}

// One action of a user, on the model.
using Action = std::function<void(CanvasModel&)>;

Action drawWith(Mark::Kind kind, QPointF from, QPointF to) {
    // Captured by value, since the actions are stored in the case lists and run after this
    // function has returned. Each action sets the tool it needs, so it does not depend on the one
    // before.
    return [=](CanvasModel& m) {
        m.setTool(kind);
        draw(m, from, to);
    };
}
// A press, drag and release of the selection tool.
Action dragWithSelect(QPointF from, QPointF to) {
    return [=](CanvasModel& m) {
        m.setTool(std::nullopt);
        draw(m, from, to);
    };
}
Action clickWithSelect(QPointF at) { return dragWithSelect(at, at); }
Action press(Key key, bool shift = false, int times = 1) {
    return [=](CanvasModel& m) {
        // Repeated presses with no pointer action between them form one burst, which undo takes
        // back as a single step.
        for (int i = 0; i < times; ++i) m.keyDown(key, shift);
    };
}
Action width(double w) {
    return [=](CanvasModel& m) { m.setStrokeWidth(w); };
}
// Crop mode, its top-left corner dragged to `corner`, applied.
Action crop(QPointF corner) {
    return [=](CanvasModel& m) {
        // Crop mode shows the whole image again, so its top-left corner is back at image point (0,
        // 0) and the drag can grab it there. Without applyCrop the dragged rectangle would stay a
        // draft.
        m.beginCrop();
        draw(m, {0, 0}, corner);
        m.applyCrop();
    };
}
Action placeText(QPointF at, const QString& words) {
    return [=](CanvasModel& m) {
        m.setTool(Mark::Kind::text);
        // The release leaves a text draft that is not yet a mark; commitText gives it its words
        // and adds it. The order matters, since commitText needs that draft.
        draw(m, at, at);
        m.commitText(words);
    };
}

// Each case takes a snapshot between `before` and `edits`, then compares marks, ids, crop and
// counter with it after the undos. Comparing ids as well as marks proves that a deleted mark
// returns as itself and not as a lookalike, which earlier steps in the history depend on.
TEST(CanvasModel, UndoReversesExactlyWhatWasDoneByMarkIdentity) {
    // After `before`, the canvas is as it is to come back; `edits` are then
    // taken back by `undos` presses of Undo.
    struct Case {
        const char* name;
        QList<Action> before;
        QList<Action> edits;
        // Counts steps, not actions. The "everything" case has eight actions, but its two clicks
        // record nothing and its three nudges are one step, which leaves 6.
        int undos;
    };
    // Two areas that do not overlap, so a press at (30, 30) can hit only the mark drawn from a1 to
    // a2.
    const QPointF a1(10, 10), a2(50, 50), b1(120, 20), b2(180, 80);
    const Case cases[] = {
        {"a move", {drawWith(Mark::Kind::ellipse, a1, a2)}, {dragWithSelect({30, 30}, {90, 60})}, 1},
        {"a move after a blur: the blur stays",
         {drawWith(Mark::Kind::blur, b1, b2), drawWith(Mark::Kind::ellipse, a1, a2)},
         {dragWithSelect({30, 30}, {140, 50})},
         1},
        {"a resize by a handle", {drawWith(Mark::Kind::rect, a1, a2)}, {dragWithSelect(a2, {70, 90})}, 1},
        {"draw A, B, delete B: B comes back",
         {drawWith(Mark::Kind::rect, a1, a2), drawWith(Mark::Kind::rect, b1, b2)},
         {press(Key::erase)},
         1},
        {"deleting the lower mark: it comes back beneath",
         {drawWith(Mark::Kind::rect, a1, a2), drawWith(Mark::Kind::rect, b1, b2)},
         {clickWithSelect({30, 30}), press(Key::erase)},
         1},
        {"five nudges are one step",
         {drawWith(Mark::Kind::rect, a1, a2), clickWithSelect({30, 30})},
         {press(Key::right, false, 3), press(Key::down, true, 2)},
         1},
        {"a click ends a burst: the first burst stays",
         {drawWith(Mark::Kind::rect, a1, a2), clickWithSelect({30, 30}), press(Key::left, false, 2),
          clickWithSelect({30, 30})},
         {press(Key::up, false, 2)},
         1},
        {"a width change", {drawWith(Mark::Kind::arrow, a1, b2)}, {width(21)}, 1},
        {"a crop", {drawWith(Mark::Kind::rect, a1, a2)}, {crop({40, 20})}, 1},
        {"text placed", {}, {placeText({60, 40}, "Hi")}, 1},
        {"everything, undone in turn",
         {drawWith(Mark::Kind::rect, a1, a2)},
         {drawWith(Mark::Kind::counter, {100, 50}, {100, 50}), dragWithSelect({30, 30}, {80, 40}),
          clickWithSelect({100, 50}), press(Key::erase), clickWithSelect({80, 40}), press(Key::right, true, 3),
          width(6), crop({5, 5})},
         6},
        {"undo past the first step does nothing more", {}, {drawWith(Mark::Kind::pen, a1, a2)}, 4},
    };
    for (const Case& c : cases) {
        CanvasModel m = model();
        for (const Action& act : c.before) act(m);
        const QList<Mark> marks = m.marks();
        const std::vector<quint64> ids = m.markIds();
        const QRectF cropped = m.cropRect();
        const int counter = m.counter();
        for (const Action& act : c.edits) act(m);
        // Guards against a case that passes because its edits missed their target and did nothing.
        ASSERT_TRUE(m.marks() != marks || m.cropRect() != cropped) << c.name << ": the edits changed something";
        for (int i = 0; i < c.undos; ++i) m.undo();
        EXPECT_EQ(m.marks(), marks) << c.name;
        EXPECT_EQ(m.markIds(), ids) << c.name;
        EXPECT_EQ(m.cropRect(), cropped) << c.name;
        EXPECT_EQ(m.counter(), counter) << c.name;
        EXPECT_EQ(m.selection(), std::nullopt) << c.name;
        // The extra undo runs in each case, but its result counts just where `before` is empty;
        // elsewhere it rightly takes back one of the `before` steps.
        EXPECT_FALSE(m.undo().redraw && c.before.isEmpty()) << c.name << ": nothing left to undo";
    }
}

TEST(CanvasModel, UndoTakesBackOneStepAtATime) {
    CanvasModel m = model();
    m.setTool(Mark::Kind::rect);
    draw(m, {10, 10}, {50, 50});  // A
    const QList<Mark> onlyA = m.marks();
    draw(m, {60, 10}, {90, 50});  // B, selected
    const QList<Mark> both = m.marks();
    // A mark just drawn is selected, so both keys act on B: it moves one pixel right and is then
    // deleted.
    m.keyDown(Key::right, false);
    m.keyDown(Key::erase, false);
    EXPECT_EQ(m.marks(), onlyA);
    EXPECT_TRUE(m.undo().redraw);
    EXPECT_EQ(m.marks().size(), 2) << "B is back, nudged";
    // Undoing the deletion restores B as it was when deleted, at x 61 and not 60. The nudge is a
    // step of its own and goes with the next undo.
    EXPECT_EQ(m.marks()[1].from, QPointF(61, 10));
    m.undo();
    EXPECT_EQ(m.marks(), both) << "the nudge undone";
    m.undo();
    EXPECT_EQ(m.marks(), onlyA);
    m.undo();
    EXPECT_TRUE(m.marks().isEmpty());
    EXPECT_TRUE(m.history().isEmpty());
    EXPECT_FALSE(m.undo().redraw) << "nothing left";

    // Undo during a drag takes back the drag so far.
    m.setMarks({mark(Mark::Kind::rect, {20, 20}, {120, 80}, 4)});
    m.setTool(std::nullopt);
    m.press(origin + QPointF(60, 50));
    m.drag(origin + QPointF(80, 60));
    // The drag has moved the rect by (20, 10) without a release. Undo puts it back and also lets
    // go of it, so the drag and release that follow neither move it nor record a step.
    m.undo();
    EXPECT_EQ(m.marks()[0].from, QPointF(20, 20));
    m.drag(origin + QPointF(90, 70));
    m.release();
    EXPECT_EQ(m.marks()[0].from, QPointF(20, 20)) << "the rest of that drag moves nothing";
    EXPECT_TRUE(m.history().isEmpty());
}

// The counter holds the next number to give out. A deletion leaves it alone, so a gap stays a gap;
// undoing the drawing of a counter mark steps it back, which keeps the next number in line with
// the marks left.
TEST(CanvasModel, CounterNumbersAreNeverReusedAfterADeletion) {
    CanvasModel m = model();
    m.setTool(Mark::Kind::counter);
    // The three marks sit at x 30, 80 and 130, which is why the press at x 80 below picks the
    // second.
    for (int i = 0; i < 3; ++i) draw(m, {30.0 + 50 * i, 50}, {30.0 + 50 * i, 50});
    ASSERT_EQ(m.marks().size(), 3);
    EXPECT_EQ(m.marks()[2].text, QString("3"));
    m.setTool(std::nullopt);
    m.press(origin + QPointF(80, 50));  // "2"
    m.release();
    m.keyDown(Key::erase, false);
    EXPECT_EQ(m.counter(), 4);

    // The press is tried on a copy, so its draft and cleared selection do not disturb the undo
    // checks on `m`.
    CanvasModel next = m;
    next.setTool(Mark::Kind::counter);
    next.press(origin + QPointF(100, 20));
    EXPECT_EQ(next.draft()->text, QString("4"));

    // Undo brings "2" back in its place and keeps the count; the next
    // undo takes "3" away and its number with it.
    m.undo();
    ASSERT_EQ(m.marks().size(), 3);
    EXPECT_EQ(m.marks()[1].text, QString("2"));
    EXPECT_EQ(m.counter(), 4);
    m.undo();
    ASSERT_EQ(m.marks().size(), 2);
    EXPECT_EQ(m.marks()[1].text, QString("2"));
    EXPECT_EQ(m.counter(), 3);
}

// Releasing the text tool passes the draft out through the effects, for its words to be entered.
// Neither the marks nor the history change until the text is committed, so an abandoned draft
// leaves nothing to undo.
TEST(CanvasModel, ATextDraftIsHandedOnAndNotAppended) {
    CanvasModel m = model();
    m.setTool(Mark::Kind::text);
    m.press(origin + QPointF(10, 10));
    const CanvasModel::Effects e = m.release();
    ASSERT_TRUE(e.textDraft);
    EXPECT_EQ(e.textDraft->kind, Mark::Kind::text);
    EXPECT_TRUE(m.marks().isEmpty());
    EXPECT_TRUE(m.history().isEmpty());
}

TEST(CanvasModel, NudgesMoveOneOrTenImagePixelsAtAnyZoom) {
    for (double zoom : {1.0, 3.0}) {
        CanvasModel m = model();
        // A factor of 1 leaves the fitted view as it is; a factor of 3 makes the image 600 x 300
        // points.
        m.zoomBy(zoom);
        m.setMarks({mark(Mark::Kind::ellipse, {50, 50}, {80, 70}, 4)});
        m.setTool(std::nullopt);
        // Select through the model's own mapping at this zoom.
        const QRectF ir = m.geometry().imageRect();
        // View points per image pixel. At zoom 3 the image no longer starts at (20, 20), so the
        // fixed offset used by the other tests would miss the mark.
        const double s = ir.width() / 200;
        m.press(ir.topLeft() + QPointF(65, 60) * s);
        m.release();
        ASSERT_EQ(m.selection(), 0) << zoom;
        struct Step {
            Key key;
            bool shift;
            QPointF by;
        };
        const Step steps[] = {{Key::right, false, {1, 0}}, {Key::left, true, {-10, 0}},
                              {Key::down, true, {0, 10}},  {Key::up, false, {0, -1}}};
        // The expected corner, carried from step to step: (51, 50), (41, 50), (41, 60), (41, 59).
        // The distances are in image pixels and must not be divided by the zoom.
        QPointF at(50, 50);
        for (const Step& step : steps) {
            EXPECT_TRUE(m.keyDown(step.key, step.shift).redraw);
            at += step.by;
            EXPECT_EQ(m.marks()[0].from, at) << zoom;
        }
    }
    CanvasModel none = model();
    EXPECT_FALSE(none.keyDown(Key::left, false).handled) << "no selection: the key goes on";
    EXPECT_FALSE(none.keyDown(Key::other, false).handled);
}

TEST(CanvasModel, AWidthChangeRestylesTheSelectionAsOneStep) {
    CanvasModel m = model();
    m.setTool(Mark::Kind::arrow);
    draw(m, {10, 10}, {90, 60});
    // The arrow is still selected from being drawn, so the new width goes to it as well as to the
    // current setting.
    m.setStrokeWidth(21);
    EXPECT_EQ(m.marks()[0].width, 21);
    EXPECT_EQ(m.history().size(), 2);
    m.setStrokeWidth(21);
    EXPECT_EQ(m.history().size(), 2) << "the same width again is no step";
    m.undo();
    ASSERT_EQ(m.marks().size(), 1);
    EXPECT_EQ(m.marks()[0].width, CanvasModel::defaultStrokeWidth) << "the old width is back";
    // Undo has cleared the selection, so this sets just the width for marks drawn later.
    m.setStrokeWidth(6);
    EXPECT_EQ(m.strokeWidth(), 6);
    EXPECT_EQ(m.marks()[0].width, CanvasModel::defaultStrokeWidth) << "undo left nothing selected";
}

TEST(CanvasModel, TabCopiesTheHoveredSourceColourInsideTheCropOnly) {
    QImage image = whiteImage();
    image.setPixel(30, 40, qRgb(0, 0, 0));
    image.setPixel(31, 40, qRgb(0x12, 0x7F, 0xA0));
    CanvasModel m = model(image);
    m.setTool(Mark::Kind::rect);
    // The rect covers the sampled points and leaves their colours unchanged, because samples come
    // from the source image and not from what is drawn over it.
    draw(m, {0, 0}, {100, 100});  // marks never change the sample
    struct Case {
        QPointF view;
        std::optional<QString> copied;
    };
    const Case cases[] = {
        {origin + QPointF(10.5, 10.5), QString("#FFFFFF")},
        {origin + QPointF(30.9, 40.2), QString("#000000")},
        {origin + QPointF(31, 40), QString("#127FA0")},
        {{5, 5}, std::nullopt},                     // over the margin
        {origin + QPointF(200, 50), std::nullopt},  // the right edge is outside
    };
    for (const Case& c : cases) {
        // The hover stores the sample that Tab then copies, so it has to come first. Positions are
        // rounded down to a pixel: (30.9, 40.2) is still the black pixel (30, 40), and x 200 is
        // past the last column, 199.
        const std::optional<QColor> sample = m.hover(c.view);
        EXPECT_EQ(sample.has_value(), c.copied.has_value());
        EXPECT_EQ(m.keyDown(Key::tab, false).copyText, c.copied) << c.view.x() << "," << c.view.y();
    }
    // Half of 255 is 127.5, which is cut to 127, or 7F, and not rounded up to 80.
    EXPECT_EQ(CanvasModel::hex(QColor::fromRgbF(0.5, 0.5, 0.5)), QString("#7F7F7F"));
}

TEST(CanvasModel, ACropCutsTheShownImageAndMovesTheMapping) {
    CanvasModel m = model();
    m.show({50, 20, 100, 60});
    EXPECT_EQ(m.image().size(), QSize(100, 60));
    EXPECT_EQ(m.geometry().imageSize, QSize(100, 60));
    // The top-left corner of the shown image is source point (50, 20), so marks keep their
    // coordinates when the crop changes.
    EXPECT_EQ(m.geometry().toImage(m.geometry().imageRect().topLeft()), QPointF(50, 20));
}

TEST(CanvasModel, KeysZoomPanAndHoldSpace) {
    CanvasModel m = model();
    EXPECT_FALSE(m.keyDown(Key::minus, false).geometryChanged) << "at zoom 1 nothing changes";
    EXPECT_TRUE(m.keyDown(Key::plus, false).geometryChanged);
    EXPECT_DOUBLE_EQ(m.geometry().zoom, 1.25);
    EXPECT_TRUE(m.keyDown(Key::equal, false).geometryChanged);
    EXPECT_EQ(m.keyDown(Key::space, false).cursor, CanvasModel::Cursor::openHand);
    // Space held while zoomed in turns the press into a pan, and the hand closes. The pan follows
    // the pointer one to one: (120, 70) to (130, 75) gives (10, 5).
    EXPECT_EQ(m.press({120, 70}).cursor, CanvasModel::Cursor::closedHand);
    EXPECT_TRUE(m.panning());
    EXPECT_TRUE(m.drag({130, 75}).geometryChanged);
    EXPECT_EQ(m.geometry().pan, QPointF(10, 5));
    EXPECT_EQ(m.release().cursor, CanvasModel::Cursor::openHand);
    EXPECT_TRUE(m.marks().isEmpty()) << "a pan press draws nothing";
    EXPECT_EQ(m.keyUp(Key::space).cursor, CanvasModel::Cursor::arrow);

    // The wheel pans like a scroll area's content; with Ctrl it zooms.
    m.scroll({120, 70}, std::nullopt, {0, -1}, false, 3);
    EXPECT_EQ(m.geometry().pan, QPointF(10, -25));
    const double before = m.geometry().zoom;
    // A pixel delta of 20 multiplies the zoom by exp(0.2), or 0.01 in the exponent for each point.
    // The wheel step after it takes 0.08 off the exponent, hence 0.12 against the same starting
    // zoom.
    m.scroll({120, 70}, QPointF(0, 20), {}, true, 3);
    EXPECT_NEAR(m.geometry().zoom, before * std::exp(0.2), 1e-9);
    m.scroll({120, 70}, std::nullopt, {0, -1}, true, 3);
    EXPECT_NEAR(m.geometry().zoom, before * std::exp(0.12), 1e-9);

    EXPECT_TRUE(m.keyDown(Key::zero, false).geometryChanged);
    EXPECT_EQ(m.geometry().zoom, 1);
    EXPECT_EQ(m.geometry().pan, QPointF());
    EXPECT_FALSE(m.scroll({120, 70}, QPointF(5, 5), {}, false, 3).redraw) << "no panning at zoom 1";
    // Space at zoom 1 leaves the press to the tool.
    m.keyDown(Key::space, false);
    EXPECT_EQ(m.press({60, 60}).cursor, std::nullopt);
    EXPECT_TRUE(m.draft());
}

TEST(CanvasModel, MapsQtKeysToCanvasKeys) {
    EXPECT_EQ(CanvasModel::key(Qt::Key_Backspace), Key::erase);
    EXPECT_EQ(CanvasModel::key(Qt::Key_Delete), Key::erase);
    // Qt reports Shift+Tab as Backtab, so Tab does the same with and without Shift.
    EXPECT_EQ(CanvasModel::key(Qt::Key_Backtab), Key::tab);
    EXPECT_EQ(CanvasModel::key(Qt::Key_Plus), Key::plus);
    // The shifted minus is no zoom key here, in line with the Ctrl shortcuts, where the underscore
    // is not a command either.
    EXPECT_EQ(CanvasModel::key(Qt::Key_Underscore), Key::other);
    EXPECT_EQ(CanvasModel::key(Qt::Key_C), Key::other);
}

}  // namespace
