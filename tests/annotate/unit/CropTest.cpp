// Crop mode, through the canvas model with view points: a 200 x 100 image in
// a 240 x 140 view sits at (20, 20), one view point per image pixel, so the
// edge grab distance is 10 pixels and image point p is view point p + (20, 20).
#include "annotate/MarkFixture.h"
#include "annotate/core/CanvasModel.h"
#include "annotate/core/CropGeometry.h"
#include "design/core/TabularText.h"

#include <gtest/gtest.h>

using namespace pelmar;
using pelmar::test::origin;
using Key = CanvasModel::Key;
using Cursor = CanvasModel::Cursor;

namespace {

CanvasModel cropping(QRectF draft = {40, 20, 100, 60}) {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    CanvasModel m(image);
    m.setViewSize({240, 140});
    m.beginCrop();
    // The whole image's edges dragged in, one at a time.
    const auto edge = [&m](QPointF from, QPointF to) {
        m.press(origin + from);
        m.drag(origin + to);
        m.release();
    };
    edge({0, 50}, {draft.left(), 50});
    edge({200, 50}, {draft.right(), 50});
    edge({draft.center().x(), 0}, {draft.center().x(), draft.top()});
    edge({draft.center().x(), 100}, {draft.center().x(), draft.bottom()});
    EXPECT_EQ(m.cropDraft(), draft);
    return m;
}

CanvasModel::Effects drag(CanvasModel& m, QPointF from, QPointF to) {
    m.press(origin + from);
    m.drag(origin + (from + to) / 2);
    m.drag(origin + to);
    return m.release();
}

TEST(Crop, APressHoldsEdgesCornersTheZoneOrStartsAfresh) {
    const QRectF draft(40, 20, 100, 60);  // x 40...140, y 20...80
    struct Case {
        const char* name;
        QPointF at;
        CropGrab::Kind kind;
        int edges;
        Cursor cursor;
    };
    const Case cases[] = {
        {"left edge", {45, 50}, CropGrab::Kind::edges, CropGrab::left, Cursor::sizeHorizontal},
        {"just outside the right edge", {149, 50}, CropGrab::Kind::edges, CropGrab::right, Cursor::sizeHorizontal},
        {"bottom edge", {90, 75}, CropGrab::Kind::edges, CropGrab::bottom, Cursor::sizeVertical},
        {"top-left corner", {38, 22}, CropGrab::Kind::edges, CropGrab::left | CropGrab::top, Cursor::cross},
        {"bottom-right corner", {146, 86}, CropGrab::Kind::edges, CropGrab::right | CropGrab::bottom, Cursor::cross},
        {"inside, away from the edges", {90, 50}, CropGrab::Kind::move, 0, Cursor::openHand},
        {"outside the grown rectangle", {170, 50}, CropGrab::Kind::fresh, 0, Cursor::cross},
    };
    for (const Case& c : cases) {
        CanvasModel m = cropping(draft);
        EXPECT_EQ(m.hoverCursor(origin + c.at), c.cursor) << c.name;
        m.press(origin + c.at);
        ASSERT_TRUE(m.cropGrab()) << c.name;
        EXPECT_EQ(m.cropGrab()->kind, c.kind) << c.name;
        EXPECT_EQ(m.cropGrab()->edges, c.edges) << c.name;
    }
    // A fresh press starts at its point, clamped to the image, keeping the old rectangle.
    const CropGrab fresh = CropGeometry::grabAt(draft, {-30, 140}, 10, {200, 100});
    EXPECT_EQ(fresh.anchor, QPointF(0, 100));
    EXPECT_EQ(fresh.previous, draft);
}

TEST(Crop, DragsStopAtTheImageAndShortOfTheOppositeEdge) {
    struct Case {
        const char* name;
        QPointF from, to;
        QRectF expected;
    };
    const Case cases[] = {
        {"left edge past the right stops 16 short", {40, 50}, {190, 50}, {124, 20, 16, 60}},
        {"top edge past the bottom", {90, 20}, {90, 99}, {40, 64, 100, 16}},
        {"right edge beyond the image stops at it", {140, 50}, {400, 50}, {40, 20, 160, 60}},
        {"corner out of the image", {140, 80}, {260, 180}, {40, 20, 160, 80}},
        {"a move against the image's side stops there", {90, 50}, {-100, 50}, {0, 20, 100, 60}},
        {"a fresh drag from bottom-right to top-left", {190, 95}, {160, 85}, {160, 85, 30, 10}},
    };
    for (const Case& c : cases) {
        CanvasModel m = cropping();
        EXPECT_TRUE(drag(m, c.from, c.to).redraw == false) << c.name << ": the release changes nothing";
        EXPECT_EQ(m.cropDraft(), c.expected) << c.name;
        EXPECT_FALSE(m.cropGrab()) << c.name;
    }
    // Moving back after hitting the side does not re-centre the pointer.
    CanvasModel m = cropping();
    m.press(origin + QPointF(90, 50));
    m.drag(origin + QPointF(-100, 50));
    m.drag(origin + QPointF(-80, 50));
    m.release();
    EXPECT_EQ(m.cropDraft(), QRectF(20, 20, 100, 60));
}

TEST(Crop, SmallFreshRectanglesRevertAndEightPixelsStayButDoNotApply) {
    CanvasModel m = cropping();
    drag(m, {165, 10}, {172, 90});  // 7 wide
    EXPECT_EQ(m.cropDraft(), QRectF(40, 20, 100, 60)) << "reverts to the rectangle before";
    m.press(origin + QPointF(170, 50));  // a click outside, without dragging
    m.release();
    EXPECT_EQ(m.cropDraft(), QRectF(40, 20, 100, 60));

    drag(m, {100, 0}, {108, 100});  // exactly 8 wide
    EXPECT_EQ(m.cropDraft(), QRectF(100, 0, 8, 100)) << "a fresh rectangle of 8 stays";
    const CanvasModel::Effects applied = m.keyDown(Key::enter, false);
    EXPECT_TRUE(applied.cropEnded);
    EXPECT_FALSE(m.isCropping());
    EXPECT_EQ(m.cropRect(), QRectF(0, 0, 200, 100)) << "8 does not apply: the crop before stays";
    EXPECT_TRUE(m.history().isEmpty());
}

TEST(Crop, ApplyingRoundsOutwardAndRecordsOneStep) {
    EXPECT_EQ(CropGeometry::applied({10.2, 5.7, 50.1, 30.2}, {200, 100}), QRect(10, 5, 51, 31));
    EXPECT_EQ(CropGeometry::applied({-3.5, 90.5, 30, 30}, {200, 100}), QRect(0, 90, 27, 10)) << "cut to the image";

    CanvasModel m = cropping({10.2, 5.7, 50.1, 30.2});
    const CanvasModel::Effects e = m.applyCrop();
    EXPECT_TRUE(e.cropEnded && e.geometryChanged);
    EXPECT_EQ(m.cropRect(), QRectF(10, 5, 51, 31));
    EXPECT_EQ(m.image().size(), QSize(51, 31));
    ASSERT_EQ(m.history().size(), 1);
    EXPECT_EQ(m.history().back(), (CanvasModel::Step{CanvasModel::Step::Kind::crop, QRectF(0, 0, 200, 100)}));

    // Entering again shows the whole image with the rectangle on the crop;
    // applying it unchanged records nothing.
    m.beginCrop();
    EXPECT_EQ(m.cropRect(), QRectF(0, 0, 200, 100));
    EXPECT_EQ(m.cropDraft(), QRectF(10, 5, 51, 31));
    m.applyCrop();
    EXPECT_EQ(m.history().size(), 1);
    EXPECT_EQ(m.cropRect(), QRectF(10, 5, 51, 31));

    // A double click inside applies; outside it is a press.
    m.beginCrop();
    m.press(origin + QPointF(20, 10), true);
    EXPECT_FALSE(m.isCropping());
}

TEST(Crop, CancelReturnsExactlyToTheEarlierCropAndUndoRestoresIt) {
    CanvasModel m = cropping({30, 10, 120, 70});
    m.applyCrop();
    m.beginCrop();
    drag(m, {100, 40}, {130, 60});
    ASSERT_NE(m.cropDraft(), QRectF(30, 10, 120, 70));
    const CanvasModel::Effects e = m.keyDown(Key::escape, false);
    EXPECT_TRUE(e.cropEnded);
    EXPECT_EQ(m.cropRect(), QRectF(30, 10, 120, 70));
    EXPECT_EQ(m.history().size(), 1);

    m.undo();
    EXPECT_EQ(m.cropRect(), QRectF(0, 0, 200, 100));
    EXPECT_EQ(m.image().size(), QSize(200, 100));

    // Undo in crop mode leaves the mode before undoing.
    CanvasModel n = cropping({30, 10, 120, 70});
    n.applyCrop();
    n.beginCrop();
    EXPECT_TRUE(n.undo().cropEnded);
    EXPECT_FALSE(n.isCropping());
    EXPECT_EQ(n.cropRect(), QRectF(0, 0, 200, 100));
    EXPECT_TRUE(n.history().isEmpty());
}

TEST(Crop, TheSizeLabelAndItsPillStayBelowTheTop) {
    EXPECT_EQ(CropGeometry::label({0, 0, 1280.9, 720.2}), QString("1280 × 720"));
    const QSizeF text(60, 14);
    // 10 points above the zone, centred on it.
    EXPECT_EQ(CropGeometry::labelPill({100, 200, 300, 100}, text), QRectF(212, 170, 76, 20));
    // Near the top the pill moves down: its bottom stays 26 below the top.
    EXPECT_EQ(CropGeometry::labelPill({100, 20, 300, 100}, text), QRectF(212, 6, 76, 20));
    // The zone is mapped like the image.
    EXPECT_EQ(CropGeometry::zone({20, 30, 100, 50}, {200, 100}, {0, 0, 200, 100}, {40, 20, 100, 60}),
              QRectF(40, 40, 50, 30));
}

TEST(Crop, TheSizeLabelsDigitsKeepOneWidthWhileTheNumbersChange) {
    // Proportional digits: "1" narrow, "8" wide; a space 3, "×" 8.
    const auto advance = [](QChar c) {
        if (c == u'1') return 4.0;
        if (c == u'8') return 9.0;
        if (c.isDigit()) return 7.0;
        return c == u' ' ? 3.0 : 8.0;
    };
    const TabularText ones = TabularText::layout("111 × 11", advance);
    EXPECT_EQ(ones.width, TabularText::layout("888 × 80", advance).width);
    EXPECT_EQ(ones.width, 5 * 9.0 + 3 + 8 + 3);
    // A narrow digit sits centred in its cell; the rest follow the cells.
    EXPECT_EQ(ones.x, (QList<double>{2.5, 11.5, 20.5, 27, 30, 38, 43.5, 52.5}));
}

TEST(Crop, EnteringCommitsNothingSelectedAndKeysPassWhenNotCropping) {
    QImage image(200, 100, QImage::Format_RGB32);
    CanvasModel m(image);
    m.setViewSize({240, 140});
    EXPECT_FALSE(m.keyDown(Key::enter, false).handled) << "Return goes on to the window outside crop mode";
    m.setTool(Mark::Kind::rect);
    m.press(origin + QPointF(10, 10));
    m.drag(origin + QPointF(50, 50));
    m.release();
    ASSERT_EQ(m.selection(), 0);
    m.beginCrop();
    EXPECT_EQ(m.selection(), std::nullopt);
    EXPECT_TRUE(m.beginCrop().cursor == std::nullopt) << "a second begin does nothing";
    m.press(origin + QPointF(20, 20));  // inside the whole-image draft: a move, no mark
    m.release();
    EXPECT_EQ(m.marks().size(), 1);
}

}  // namespace
