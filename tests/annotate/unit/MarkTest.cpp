/*
 * Checks the rules of a mark that need no application: the exact text for each kind, which kinds
 * have endpoints, the bounds and the effect of a drag. Marks are built as plain values, and the
 * expected numbers are written out by hand. The tests share no state and can run in any order.
 */
#include "annotate/MarkFixture.h"

#include <gtest/gtest.h>

using namespace pelmar;
using pelmar::test::mark;

namespace {

TEST(MarkKind, RawStringsAreExact) {
    const std::pair<const char*, Mark::Kind> known[] = {
        {"arrow", Mark::Kind::arrow}, {"rect", Mark::Kind::rect}, {"ellipse", Mark::Kind::ellipse},
        {"pen", Mark::Kind::pen},     {"text", Mark::Kind::text}, {"blur", Mark::Kind::blur},
        {"counter", Mark::Kind::counter}};
    std::size_t i = 0;
    for (const auto& [raw, kind] : known) {
        EXPECT_EQ(markKind(QString::fromLatin1(raw)), kind) << raw;
        EXPECT_EQ(rawValue(kind), QString::fromLatin1(raw));
        // The table above must list the kinds in the order of kAllMarkKinds, since `i` walks along
        // with it.
        EXPECT_EQ(kAllMarkKinds[i++], kind) << "declaration order";
    }
    for (const char* other : {"Arrow", "RECT", "arrow ", " pen", "", "circle", "blur\n"})
        EXPECT_EQ(markKind(QString::fromLatin1(other)), std::nullopt) << '"' << other << '"';
}

TEST(MarkKind, OnlyTwoPointKindsHaveEndpoints) {
    for (Mark::Kind kind : kAllMarkKinds) {
        const bool expected = kind == Mark::Kind::arrow || kind == Mark::Kind::rect ||
                              kind == Mark::Kind::ellipse || kind == Mark::Kind::blur;
        EXPECT_EQ(hasEndpoints(kind), expected) << rawValue(kind).toStdString();
    }
}

// Text bounds measure type and are tested with an application (gui).
struct BoundsCase {
    const char* name;
    Mark mark;
    QRectF expected;
};

// The margin on each side is the line width, but at least 6: a rect from (10, 20) with width 2
// starts at (4, 14), and its 100 x 50 grow to 112 x 62. A counter is a square centred on `from`,
// so side 44 around 100 starts at 78. A pen goes by its points alone, and without any its bounds
// are empty whatever `from` and `to` hold.
TEST(MarkBounds, ByKindWithTheGrabMargin) {
    const BoundsCase cases[] = {
        {"rect, width 2: 6 outside", mark(Mark::Kind::rect, {10, 20}, {110, 70}, 2), {4, 14, 112, 62}},
        {"rect drawn backwards", mark(Mark::Kind::rect, {110, 70}, {10, 20}, 2), {4, 14, 112, 62}},
        {"arrow, width 14: 14 outside", mark(Mark::Kind::arrow, {50, 50}, {20, 80}, 14), {6, 36, 58, 58}},
        {"ellipse, width 6 still 6", mark(Mark::Kind::ellipse, {0, 0}, {10, 10}, 6), {-6, -6, 22, 22}},
        {"blur, width 6.5", mark(Mark::Kind::blur, {0, 0}, {10, 10}, 6.5), {-6.5, -6.5, 23, 23}},
        {"counter, width 4: side 44", mark(Mark::Kind::counter, {100, 100}, {}, 4), {78, 78, 44, 44}},
        {"counter, width 12: side 96", mark(Mark::Kind::counter, {100, 100}, {}, 12), {52, 52, 96, 96}},
        {"pen without points", mark(Mark::Kind::pen, {40, 40}, {50, 50}, 20), {0, 0, 0, 0}},
        {"pen of one point", mark(Mark::Kind::pen, {}, {}, 3, Qt::red, {}, {{30, 40}}), {24, 34, 12, 12}},
        {"pen of one point, width 9", mark(Mark::Kind::pen, {}, {}, 9, Qt::red, {}, {{30, 40}}), {21, 31, 18, 18}},
        {"pen stroke", mark(Mark::Kind::pen, {}, {}, 2, Qt::red, {}, {{30, 40}, {10, 90}, {50, 60}}), {4, 34, 52, 62}},
    };
    for (const BoundsCase& c : cases) EXPECT_EQ(c.mark.bounds(), c.expected) << c.name;
}

TEST(MarkDrag, HandlesMoveTheirPoints) {
    Mark pen = mark(Mark::Kind::pen, {1, 2}, {3, 4}, 2, Qt::red, {}, {{10, 10}, {20, 30}});
    // The body handle moves by the last argument, the offset, and ignores the pointer position,
    // here far off at (999, 999). `from`, `to` and each point shift together.
    pen.drag(Mark::Handle::body, {999, 999}, {3, -2});
    EXPECT_EQ(pen.from, QPointF(4, 0));
    EXPECT_EQ(pen.to, QPointF(6, 2));
    EXPECT_EQ(pen.points, (QList<QPointF>{{13, 8}, {23, 28}}));

    // The caller picks the handle; a counter's stored `to` moves all the same.
    Mark counter = mark(Mark::Kind::counter, {5, 5}, {0, 0}, 2);
    // Start and end do the reverse: the one point jumps to the given position, and the offset of
    // (100, 100) has no effect.
    counter.drag(Mark::Handle::end, {7, 8}, {100, 100});
    EXPECT_EQ(counter.to, QPointF(7, 8));
    EXPECT_EQ(counter.from, QPointF(5, 5));
    counter.drag(Mark::Handle::start, {1, 1}, {100, 100});
    EXPECT_EQ(counter.from, QPointF(1, 1));
    EXPECT_EQ(counter.to, QPointF(7, 8));
}

}  // namespace
