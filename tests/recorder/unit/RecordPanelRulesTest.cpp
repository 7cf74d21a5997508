// The recording panels' rules apart from their windows: fitting and placing,
// which windows the picker offers and which one it hits, the countdown's
// steps and the bar's clock.
#include "recorder/core/CountdownSteps.h"
#include "recorder/core/RecordBarModel.h"
#include "recorder/core/RecordPanelGeometry.h"
#include "recorder/core/WindowPicking.h"

#include <gtest/gtest.h>

namespace pelmar::test {
namespace {

// Screen space: y up, top() is the lower edge.
const QRectF kVisible(0, 40, 1440, 860);

// The centre across and the lower edge are what fit() holds on to. In the first case the centre is
// 600 + 120 = 720, so a width of 280 starts at 720 - 140 = 580 while y stays 100. Pushing back
// inside comes after that: 1350 - 100 = 1250 would end at 1450, 10 past the screen, so x becomes
// 1240. Off every screen, the second area ends at 2440, which gives 2440 - 240 = 2200.
TEST(RecordPanelGeometry, FitKeepsTheCentreAndTheLowerEdge) {
    struct Case {
        const char* name;
        QRectF current;
        QSizeF size;
        std::vector<QRectF> areas;
        QRectF expected;
    } cases[] = {
        {"grown 40 pt: 20 each side", {600, 100, 240, 80}, {280, 80}, {kVisible}, {580, 100, 280, 80}},
        {"taller: grows upward", {600, 100, 240, 80}, {240, 160}, {kVisible}, {600, 100, 240, 160}},
        {"wider than the screen: flush with both sides", {600, 100, 240, 80}, {2000, 80}, {kVisible}, {0, 100, 1440, 80}},
        {"pushed back inside at the right", {1300, 100, 100, 80}, {200, 80}, {kVisible}, {1240, 100, 200, 80}},
        {"no screen: only resized", {600, 100, 240, 80}, {280, 80}, {}, {580, 100, 280, 80}},
        {"off every screen: the nearest", {3000, 100, 240, 80}, {240, 80}, {kVisible, {1440, 40, 1000, 600}},
         {2200, 100, 240, 80}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordPanelGeometry::fit(c.current, c.size, c.areas), c.expected) << c.name;
}

// The anchor is the middle of the panel's lower edge, not a corner: x 300 with a width of 200
// gives 300 - 100 = 200, and y is taken as it is. The result is then kept inside the visible
// frame, so x 20 gives -80 and is moved to 0, and y 5000 comes down to 900 - 60 = 840.
TEST(RecordPanelGeometry, PlaceOnTheAnchorOrTheBottomCentre) {
    struct Case {
        const char* name;
        std::optional<QPointF> anchor;
        QRectF expected;
    } cases[] = {
        {"no anchor: bottom centre", std::nullopt, {620, 40, 200, 60}},
        {"anchor", QPointF(300, 500), {200, 500, 200, 60}},
        {"anchor off to the left", QPointF(20, 500), {0, 500, 200, 60}},
        // A stored text that is no point reads as (0, 0): the lower-left corner.
        {"garbage read as the origin", QPointF(0, 0), {0, 40, 200, 60}},
        {"above the top", QPointF(700, 5000), {600, 840, 200, 60}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordPanelGeometry::place({200, 60}, c.anchor, kVisible), c.expected) << c.name;
    // A panel wider than the frame is cut to the frame's 1440 rather than hanging over both sides.
    EXPECT_EQ(RecordPanelGeometry::place({2000, 60}, std::nullopt, kVisible), QRectF(0, 40, 1440, 60));
}

using WindowPicking::WindowFacts;

// Builds a window that passes the picker's rules if its frame is large enough, so a case needs to
// change just the one fact it is about. The title stays empty, which the label test relies on.
WindowFacts window(quint32 id, QRect frame, QString appClass = QStringLiteral("Firefox")) {
    WindowFacts w;
    w.id = id;
    w.frame = frame;
    w.type = QStringLiteral("normal");
    // Id 1 gives process 501, well away from the 42 that the tests pass as their own process.
    w.pid = 500 + id;
    w.appClass = appClass;
    return w;
}

// The least size is inclusive: 100 x 60 is offered, while one less in either direction is not. An
// unknown opacity or type does not rule a window out; an opacity of 0 or a dock type does.
TEST(WindowPicking, Rules) {
    static constexpr qint64 ours = 42;
    struct Case {
        const char* name;
        WindowFacts facts;
        bool offered;
    } cases[] = {
        {"100 x 60", window(1, {0, 0, 100, 60}), true},
        {"99 wide", window(1, {0, 0, 99, 60}), false},
        {"59 high", window(1, {0, 0, 100, 59}), false},
        {"ours by process", [] { auto w = window(1, {0, 0, 400, 300}); w.pid = ours; return w; }(), false},
        {"ours by window", window(77, {0, 0, 400, 300}), false},
        {"opacity 0", [] { auto w = window(1, {0, 0, 400, 300}); w.opacity = 0.0; return w; }(), false},
        {"opacity 0.5", [] { auto w = window(1, {0, 0, 400, 300}); w.opacity = 0.5; return w; }(), true},
        {"no opacity told", window(1, {0, 0, 400, 300}), true},
        {"not viewable", [] { auto w = window(1, {0, 0, 400, 300}); w.viewable = false; return w; }(), false},
        {"other desktop", [] { auto w = window(1, {0, 0, 400, 300}); w.onCurrentDesktop = false; return w; }(), false},
        {"hidden", [] { auto w = window(1, {0, 0, 400, 300}); w.hidden = true; return w; }(), false},
        {"dock", [] { auto w = window(1, {0, 0, 400, 300}); w.type = QStringLiteral("dock"); return w; }(), false},
        {"no type", [] { auto w = window(1, {0, 0, 400, 300}); w.type.clear(); return w; }(), true},
        {"dialog", [] { auto w = window(1, {0, 0, 400, 300}); w.type = QStringLiteral("dialog"); return w; }(), true},
    };
    // Every row is asked with the same own process and own window list. Window 77 has process 577,
    // so its row can be refused for its id alone.
    for (const Case& c : cases)
        EXPECT_EQ(WindowPicking::pickable({c.facts}, ours, {77}).size(), c.offered ? 1u : 0u) << c.name;
}

// The list is ordered front to back and hit() returns the first window holding the point, so
// pickable() has to keep that order.
TEST(WindowPicking, LabelAndHit) {
    const auto kept = WindowPicking::pickable(
        {window(1, {100, 100, 400, 300}), window(2, {300, 200, 400, 300}, QString())}, 42, {});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].title, QStringLiteral("Firefox"));
    // With neither a title nor a class to show, the label falls back to a fixed word instead of
    // staying empty.
    EXPECT_EQ(kept[1].title, QStringLiteral("Window"));
    EXPECT_EQ(WindowPicking::hit(kept, {350, 250})->id, 1u);  // overlap: the front one
    // Window 1 ends at x 500 and y 400, so this point lies in window 2 alone.
    EXPECT_EQ(WindowPicking::hit(kept, {650, 450})->id, 2u);
    EXPECT_FALSE(WindowPicking::hit(kept, {50, 50}));
    // A second monitor below the first: no flip, the same space as the pointer.
    const auto below = WindowPicking::pickable({window(3, {0, 1200, 400, 300})}, 42, {});
    EXPECT_EQ(WindowPicking::hit(below, {10, 1210})->id, 3u);
}

// The result has three states: none while counting, true once completed, false once cancelled. The
// first end reached is final.
TEST(CountdownSteps, CountsDownThenCompletes) {
    CountdownSteps three(3);
    std::vector<int> shown{three.remaining()};
    while (!three.result()) {
        // A refused tick has to leave the test here, since the loop would otherwise wait forever
        // for a result.
        ASSERT_TRUE(three.tick());
        // The tick that completes the countdown is not a number to show, so 0 does not appear in
        // the list.
        if (!three.result()) shown.push_back(three.remaining());
    }
    EXPECT_EQ(shown, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(three.result(), true);
    EXPECT_FALSE(three.cancel());  // a late Escape
    EXPECT_EQ(three.result(), true);

    CountdownSteps cancelled(3);
    cancelled.tick();
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_EQ(cancelled.result(), false);
    // A tick that arrives after the cancel is refused and cannot turn the result into a
    // completion.
    EXPECT_FALSE(cancelled.tick());
    // A countdown of 0 is complete as soon as it is made, without a tick.
    EXPECT_EQ(CountdownSteps(0).result(), true);
}

// Fractions are cut off, not rounded, so 59.99 stays at 00:59. Hours appear from 3600 on, without
// a leading zero: 45296 = 12 x 3600 + 34 x 60 + 56. A negative time shows as zero.
TEST(RecordBarModel, Clock) {
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"},       {0.99, "00:00"},    {59.99, "00:59"},    {425, "07:05"},      {3599.5, "59:59"},
        {3600, "1:00:00"},  {45296, "12:34:56"}, {36000, "10:00:00"}, {-3, "00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(RecordBarModel::clockText(seconds), QLatin1String(text)) << seconds;
}

}  // namespace
}  // namespace pelmar::test
