// The shelf's geometry: which screen has a notch, where the closed shelf
// rests, the virtual notch, the outlines of every look, the card sizes, the
// content layout and visibility, and the small views' layouts.
#include "platform/Screens.h"
#include "shelf/core/NotchGeometry.h"
#include "shelf/core/ShelfGeometry.h"
#include "shelf/core/ShelfLayouts.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace NG = NotchGeometry;
namespace SG = ShelfGeometry;
namespace SL = ShelfLayouts;

// A 1512 x 982 screen (y up) with a menu bar of `bar` points and, when
// `gap` and `top` are given, top areas `gap` apart and a top inset `top`.
NG::Screen screen(qreal x, qreal bar, qreal gap = 0, qreal top = 0) {
    // Left at their defaults when `gap` is 0, the top areas and the inset describe a screen
    // without a notch, and `top` is then ignored.
    NG::Screen s;
    s.frame = QRectF(x, 0, 1512, 982);
    // With y up the bar is at the high end, so the height shrinks and the origin stays.
    s.visibleFrame = QRectF(x, 0, 1512, 982 - bar);
    if (gap > 0) {
        // For a gap of 185 each side is 663.5 wide, and the right area starts at x + 848.5.
        const qreal side = (1512 - gap) / 2;
        s.auxiliaryTopLeft = QRectF(x, 982 - bar, side, bar);
        s.auxiliaryTopRight = QRectF(x + side + gap, 982 - bar, side, bar);
        s.safeAreaTop = top;
    }
    return s;
}

TEST(NotchGeometry, HostNotchAndRestingRectangle) {
    // The notched screen stands to the right of the plain one, so a result that forgot the
    // screen's own x would be off by 1512.
    const NG::Screen plain = screen(0, 22), notched = screen(1512, 37, 185, 32);
    EXPECT_EQ(NG::hostScreen({plain, notched}), 1u) << "the second screen is notched";
    EXPECT_EQ(NG::hostScreen({plain, screen(1512, 22)}), 0u) << "none notched: the first";
    EXPECT_EQ(NG::hostScreen({}), std::nullopt);
    EXPECT_EQ(NG::notchRect(plain), std::nullopt);
    // The width comes from the gap between the areas and the height from the inset of 32, not from
    // the 37-point bar: x is 2175.5 and y is 950.
    EXPECT_EQ(NG::notchRect(notched), QRectF(1512 + (1512 - 185) / 2.0, 982 - 32, 185, 32));
    EXPECT_EQ(NG::notchRect(screen(0, 37, 1, 32)), std::nullopt) << "areas 1 point apart";
    EXPECT_EQ(NG::notchRect(screen(0, 37, 185, 1)), std::nullopt) << "an inset of exactly 1";
    // Gap and inset must both be greater than 1. The two lines above fail on exactly 1, one for
    // each value, and 1.5 passes for both.
    EXPECT_TRUE(NG::notchRect(screen(0, 37, 1.5, 1.5)));
    EXPECT_EQ(NG::restingRect(notched), *NG::notchRect(notched));
    // Without a notch the rectangle is 185 wide around the screen's middle, 756, and no lower than
    // 24.
    EXPECT_EQ(NG::restingRect(plain), QRectF(756 - 92.5, 982 - 24, 185, 24)) << "a 22-point bar gives 185 x 24";
    // A bar deeper than 24 sets the height itself.
    EXPECT_EQ(NG::restingRect(screen(0, 30)).height(), 30);
}

TEST(VirtualNotch, ThePrimaryScreenGetsOneAsDeepAsItsTopPanel) {
    struct Case {
        const char* what;
        int panel;  // points above the work area
        qreal depth;
    };
    // The depth is the panel's height but at least 24, so no panel and a panel of 22 give the same
    // result.
    for (const Case& c : {Case{"bare", 0, 24}, Case{"a 22-point panel", 22, 24}, Case{"a 32-point panel", 32, 32}}) {
        ScreenInfo other, primary;
        other.name = "HDMI-1";
        other.geometry = QRect(0, 0, 1280, 1024);
        other.availableGeometry = other.geometry;
        primary.name = "DP-1";
        primary.geometry = QRect(1280, 0, 1920, 1080);
        // Qt's y runs down here, so the panel moves the work area's top down and shortens it by
        // the same amount.
        primary.availableGeometry = QRect(1280, c.panel, 1920, 1080 - c.panel);
        std::vector<ScreenInfo> screens{other, primary};  // the primary not the first
        // Edits the list in place and finds the screen by name; its position in the list does not
        // matter.
        Screens::addVirtualNotch(screens, "DP-1");
        EXPECT_FALSE(screens[0].auxiliaryTopLeftArea) << c.what;
        ASSERT_TRUE(screens[1].auxiliaryTopLeftArea && screens[1].auxiliaryTopRightArea) << c.what;
        EXPECT_EQ(screens[1].auxiliaryTopRightArea->left() - screens[1].auxiliaryTopLeftArea->right(), 185) << c.what;
        EXPECT_EQ(screens[1].safeAreaTop, c.depth) << c.what;
        // In screen space the resting rectangle is the same with the notch and without.
        const QRectF primaryQt = screens[1].geometry;
        // Filled in two steps: first without the top areas, to take the resting rectangle of a
        // plain screen, then with them. Setting the areas before `without` is taken would compare
        // the notch with itself.
        NG::Screen s;
        // Turns Qt's y-down rectangle into the y-up space that NotchGeometry works in, measured
        // against the primary screen.
        s.frame = Screens::toScreenSpace(QRectF(screens[1].geometry), primaryQt);
        s.visibleFrame = Screens::toScreenSpace(QRectF(screens[1].availableGeometry), primaryQt);
        const QRectF without = NG::restingRect(s);
        s.auxiliaryTopLeft = Screens::toScreenSpace(*screens[1].auxiliaryTopLeftArea, primaryQt);
        s.auxiliaryTopRight = Screens::toScreenSpace(*screens[1].auxiliaryTopRightArea, primaryQt);
        s.safeAreaTop = screens[1].safeAreaTop;
        ASSERT_TRUE(NG::notchRect(s)) << c.what;
        EXPECT_EQ(NG::restingRect(s), without) << c.what;
        EXPECT_EQ(NG::restingRect(s).size(), QSizeF(185, c.depth)) << c.what;
    }
}

TEST(ShelfOutline, EveryLookHasTheSameElementsAndItsArcs) {
    const QSizeF bounds(560, 236);
    // With no notch size given, the rectangle falls back to 185 x 33, centred at the top: x is
    // 187.5 and y is 203.
    const QRectF resting = SG::restingRect(bounds, std::nullopt);
    EXPECT_EQ(resting, QRectF((560 - 185) / 2.0, 236 - 33, 185, 33));
    struct Case {
        const char* what;
        SG::State state;
        QRectF rect;
        qreal bottom, shoulder;
    };
    using T = SG::Tab;
    using M = SG::Mode;
    // The rectangles are y up in a window 236 high, and each one reaches the top edge: 203 + 33,
    // 24 + 212, 78 + 158, 112 + 124 and 52 + 184 all make 236.
    const std::vector<Case> cases = {
        {"closed", {}, resting, 9, 0},
        {"playing", {false, M::tabs, T::files, SG::Idle::playing("x"), false}, QRectF(110, 203, 340, 33), 9, 8},
        {"files", {true, M::tabs, T::files, {}, false}, QRectF(30, 24, 500, 212), 32, 16},
        {"music with a track", {true, M::tabs, T::music, {}, true}, QRectF(10, 78, 540, 158), 32, 16},
        {"music empty", {true, M::tabs, T::music, {}, false}, QRectF(70, 112, 420, 124), 32, 16},
        {"destinations", {true, M::destinations, T::files, {}, false}, QRectF(20, 52, 520, 184), 32, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPainterPath path = SG::currentPath(bounds, resting, c.state);
        // Outlines are blended element by element, which works only while every look has the same
        // number of them, even the closed one without shoulders.
        EXPECT_EQ(path.elementCount(), 17);
        EXPECT_EQ(path.boundingRect(), c.rect);
        // The same limits the outline keeps: a shoulder takes at most a quarter of the width, and
        // a bottom radius at most half the height or half the width between the shoulders. None of
        // these six looks reaches a limit, so the radii are those in the table.
        const qreal s = std::min(c.rect.width() / 4, c.shoulder);
        const qreal r = std::min(c.rect.height() / 2, std::min((c.rect.width() - 2 * s) / 2, c.bottom));
        // The path runs through the middle of each quarter circle: just inside
        // it is filled, just outside not (the shoulders curve the other way).
        const qreal d = 1 / std::sqrt(2.0);
        // Steps 0.05 to either side of the point on the circle. For a convex corner the shape is
        // on the centre's side, for a shoulder on the far side, so the signs swap.
        const auto onArc = [&](QPointF centre, qreal radius, QPointF direction, bool convex) {
            const QPointF p = centre + radius * direction;
            const QPointF in = p + (convex ? -0.05 : 0.05) * direction, out = p + (convex ? 0.05 : -0.05) * direction;
            return path.contains(in) && !path.contains(out);
        };
        // With y up, top() is the lower edge on screen, so these are the two rounded bottom
        // corners.
        EXPECT_TRUE(onArc({c.rect.left() + s + r, c.rect.top() + r}, r, {-d, -d}, true));
        EXPECT_TRUE(onArc({c.rect.right() - s - r, c.rect.top() + r}, r, {d, -d}, true));
        // The closed look has no shoulders, so there is no arc to test.
        if (s > 0) {
            EXPECT_TRUE(onArc({c.rect.left(), c.rect.bottom() - s}, s, {d, d}, false));
            EXPECT_TRUE(onArc({c.rect.right(), c.rect.bottom() - s}, s, {-d, d}, false));
            // This point is about 1.4 from the shoulder's centre, inside its circle of 8 or 16,
            // and so in the part cut out of the shape.
            EXPECT_FALSE(path.contains(QPointF(c.rect.left() + 1, c.rect.bottom() - s + 1)));
        }
        // Flipped once for a y-down view: the top edge at 0.
        EXPECT_EQ(SG::flipped(path, 236).boundingRect(), SG::flipped(c.rect, 236));
        // The radii read back, also from the flipped and moved outline.
        for (const QPainterPath& p : {path, SG::flipped(path, 236).translated(-7.5, 3)}) {
            EXPECT_NEAR(SG::radiiOf(p).bottom, r, 1e-9);
            EXPECT_NEAR(SG::radiiOf(p).shoulder, s, 1e-9);
        }
    }
    // Half way from closed to open.
    const QPainterPath closed = SG::currentPath(bounds, resting, {});
    // Refers to the "files" row by its index, so that row has to stay third in the table.
    const QPainterPath open = SG::currentPath(bounds, resting, cases[2].state);
    const QPainterPath half = SG::interpolated(closed, open, 0.5);
    EXPECT_NEAR(half.boundingRect().width(), (185 + 500) / 2.0, 1e-9);
    // The lower edge moves from 203 to 24 and is at 113.5 half way.
    EXPECT_NEAR(half.boundingRect().top(), (203 + 24) / 2.0, 1e-9);
    EXPECT_NEAR(SG::radiiOf(half).bottom, (9 + 32) / 2.0, 1e-9);
    // A shoulder of 0 grows to 16, so half way it is 8.
    EXPECT_NEAR(SG::radiiOf(half).shoulder, 8, 1e-9);
    // A path without elements has no radii to read and gives 0.
    EXPECT_EQ(SG::radiiOf(QPainterPath()).bottom, 0);
}

TEST(ShelfLayout, ContentRectanglesAndVisibility) {
    const QSizeF bounds(560, 236);
    const QRectF resting = SG::restingRect(bounds, QSizeF(185, 24));
    EXPECT_EQ(resting, QRectF(187.5, 212, 185, 24)) << "the notch's size in a window on the notch";
    SG::State files{true, SG::Mode::tabs, SG::Tab::files, {}, false};
    const SG::Layout l = SG::layoutContents(bounds, resting, files);
    // The card runs from 30 to 530 and its contents are set in by 32 on each side, which gives x
    // 62 and width 436.
    EXPECT_EQ(l.header, QRectF(62, 236 - 34 - 38, 436, 38)) << "34 below the card's top";
    // From 40 up to 164, which is where the header begins, so the two touch without overlapping.
    EXPECT_EQ(l.files, QRectF(62, 24 + 16, 436, 212 - 88)) << "16 above its bottom";
    EXPECT_EQ(SG::flipped(l.header, 236).top(), 34);
    EXPECT_EQ(SG::flipped(l.files, 236).bottom(), 236 - 24 - 16);
    // Worked out although the state shows the tabs: the layout gives places, and visibility()
    // decides what appears.
    EXPECT_EQ(l.destinations, QRectF(20, 52, 520, 184));
    EXPECT_EQ(l.compact, resting);
    EXPECT_EQ(l.notchWidth, 185);
    SG::State playing{false, SG::Mode::tabs, SG::Tab::files, SG::Idle::playing("song"), false};
    // A playing strip is 340 wide and centred, (560 - 340) / 2 = 110, but keeps the notch's height
    // of 24.
    EXPECT_EQ(SG::layoutContents(bounds, resting, playing).compact, QRectF(110, 212, 340, 24));

    struct Row {
        SG::State state;
        SG::Visibility want;
    };
    using V = SG::Visibility;
    // The flags are matched by position, and those left out are false, so V{true} is the same as
    // the full list in the playing row. In the last row the music tab is chosen but not shown,
    // because the destinations mode comes first.
    const std::vector<Row> rows = {
        {{}, V{}},
        {playing, V{true, false, false, false, false, false, false}},
        {{false, SG::Mode::tabs, SG::Tab::files, SG::Idle::dropped(2), false}, V{true}},
        {files, V{false, true, true, false, false, true, false}},
        {{true, SG::Mode::tabs, SG::Tab::music, {}, false}, V{false, true, false, true, false, false, true}},
        {{true, SG::Mode::destinations, SG::Tab::music, {}, false}, V{false, false, false, false, true, false, false}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(SG::visibility(rows[i].state), rows[i].want) << i;
}

TEST(ShelfLayouts, HeaderStripAndCompactNumbers) {
    const auto tabs = SL::tabRects({436, 38}, {30, 40});
    EXPECT_EQ(tabs[0], QRectF(0, 0, 74, 38)) << "title plus 44 at 0";
    EXPECT_EQ(tabs[1], QRectF(78, 0, 84, 38)) << "4 after";
    // A square as high as the header at its right end: 436 - 38 = 398.
    EXPECT_EQ(SL::gearRect({436, 38}), QRectF(398, 0, 38, 38));

    // A cell takes the strip's height up to 112; the next line shows a lower strip giving its own
    // height.
    EXPECT_EQ(SL::cellSide(124), 112);
    EXPECT_EQ(SL::cellSide(100), 100);
    // Centred in the height: (124 - 112) / 2 = 6.
    EXPECT_EQ(SL::cellRect(0, 112, 124), QRectF(0, 6, 112, 112));
    // Two cells and two gaps of 10 come before it: 2 x 122 = 244.
    EXPECT_EQ(SL::cellRect(2, 112, 124).left(), 244);
    EXPECT_EQ(SL::contentWidth(40, 112), 40 * 112 + 39 * 10);
    // An empty strip has no gaps either; counting one gap fewer than cells would give -10.
    EXPECT_EQ(SL::contentWidth(0, 112), 0);
    // Takes the present offset, the wheel's movement, the content's width and the view's. A
    // positive movement goes towards the start, and the result stays between 0 and 1000 - 436 =
    // 564.
    EXPECT_EQ(SL::wheelScrolled(0, 30, 1000, 436), 0) << "towards the start at the start";
    EXPECT_EQ(SL::wheelScrolled(564, -30, 1000, 436), 564) << "at the far end";
    EXPECT_EQ(SL::wheelScrolled(100, -30, 1000, 436), 130);
    // 300 - 436 is negative, so the far end has to count as 0 or the strip would slide off its
    // start.
    EXPECT_EQ(SL::wheelScrolled(0, -30, 300, 436), 0) << "a strip narrower than its view";

    const SL::Compact c = SL::compact({340, 32}, 185);
    // Each side of the notch is (340 - 185) / 2 = 77.5 wide. The icon is centred in the left one:
    // (77.5 - 22) / 2 = 27.75 and (32 - 22) / 2 = 5.
    EXPECT_EQ(c.icon, QRectF(27.75, 5, 22, 22));
    // The right side starts at 262.5, and the bars are centred in it: 262.5 + (77.5 - 18) / 2 =
    // 292.25.
    EXPECT_EQ(c.bars, QRectF(292.25, 10, 18, 12));
    // The label keeps 6 free at both ends of the right side: 262.5 + 6 = 268.5, and 77.5 - 12 =
    // 65.5 is left.
    EXPECT_EQ(c.label, QRectF(268.5, 9, 65.5, 14));
    EXPECT_EQ(SL::compact({340, 20}, 185).icon.size(), QSizeF(11, 11));
    // The side is 7.5 wide, so taking off 12 would give a negative width; it stops at 0.
    EXPECT_EQ(SL::compact({200, 32}, 185).label.width(), 0) << "a side narrower than 12";
}

}  // namespace
}  // namespace pelmar
