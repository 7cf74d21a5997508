// The shelf window's frames, the hover test, the destination row's columns
// and the paste key's grab.
#include "platform/HotKeys.h"
#include "shelf/PasteHotKey.h"
#include "shelf/core/ShelfFrame.h"
#include "shelf/core/ShelfLayouts.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace SF = ShelfFrame;
using Kind = ShelfGeometry::Idle::Kind;

// Checks the shelf's frame arithmetic without opening a window: inputs give a wanted and a settled
// size, placed() hangs a size under the top edge, and grown() decides whether a new frame replaces
// the present one. The destination row is checked in both directions, from a size to zones and
// from an x back to a zone's index. The paste key tests claim and release a key combination
// through an installed FakeHotKeys, whose list of grabs shows who holds what.
TEST(ShelfFrame, WantedAndSettledSizesFollowTheThreeRules) {
    struct Case {
        const char* what;
        SF::Inputs in;
        // The size needed now. Being latched, generous, under a drag or with a button held asks
        // for the open size just as being expanded does.
        QSizeF wanted;
        // The size without those passing reasons: of the inputs here, expanded alone keeps it
        // open. With a button held while playing, 560 x 236 is wanted but 340 x 24 is settled.
        QSizeF settled;
    };
    const QSizeF notch{185, 24};
    // Starts from default inputs with the notch as resting size and lets the row change what it
    // names, so a row differs from the bare notch in those fields alone.
    const auto with = [&](auto set) {
        SF::Inputs in;
        in.resting = notch;
        set(in);
        return in;
    };
    const Case cases[] = {
        {"bare notch", with([](SF::Inputs&) {}), notch, notch},
        {"playing: the strip", with([](SF::Inputs& i) { i.idle = Kind::playing; }), {340, 24}, {340, 24}},
        {"dropped: the strip", with([](SF::Inputs& i) { i.idle = Kind::dropped; }), {340, 24}, {340, 24}},
        {"open", with([](SF::Inputs& i) { i.expanded = true; }), {560, 236}, {560, 236}},
        {"latched", with([](SF::Inputs& i) { i.latched = true; }), {560, 236}, notch},
        {"generous", with([](SF::Inputs& i) { i.generous = true; }), {560, 236}, notch},
        {"drag over the view", with([](SF::Inputs& i) { i.active = true; }), {560, 236}, notch},
        {"a button held", with([](SF::Inputs& i) { i.buttonsDown = true; i.idle = Kind::playing; }), {560, 236},
         {340, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SF::wantedSize(c.in), c.wanted);
        EXPECT_EQ(SF::settledSize(c.in), c.settled);
    }
}

// Takes a size, the middle's x and the top edge's y. Half the width goes to the left and the whole
// height down: 960 - 280 = 680 and 1080 - 236 = 844.
TEST(ShelfFrame, PlacedHangsFromTheTopEdgeOnWholePoints) {
    // A 1920 x 1080 screen: the notch's middle at 960, the top edge at 1080 (y up).
    EXPECT_EQ(SF::placed({560, 236}, 960, 1080), QRectF(680, 844, 560, 236));
    // 960 - 92.5 = 867.5 is rounded down to 867 while the width stays 185.
    EXPECT_EQ(SF::placed({185, 24}, 960, 1080), QRectF(867, 1056, 185, 24)) << "a half point left, not widened";
    // A middle on a half point with an odd width needs no rounding: 755.5 - 92.5 = 663.
    EXPECT_EQ(SF::placed({185, 33}, 755.5, 982), QRectF(663, 949, 185, 33));
}

// grown() takes the present frame, the wanted one and whether a drag is on. It gives the frame to
// set, or nothing when the window should be left alone.
TEST(ShelfFrame, ASyncGrowsOnlyAndKeepsTheUnionWhileDragging) {
    // All three share a middle and a top edge, so the larger contains the smaller: the strip runs
    // from 790 to 1130, the open frame from 680 to 1240. Their union is therefore the open frame
    // itself.
    const QRectF strip = SF::placed({340, 24}, 960, 1080), open = SF::placed({560, 236}, 960, 1080),
                 rest = SF::placed({185, 24}, 960, 1080);
    EXPECT_EQ(SF::grown(rest, open, false), open);
    EXPECT_EQ(SF::grown(open, rest, false), std::nullopt) << "never shrinks";
    EXPECT_EQ(SF::grown(open, open, false), std::nullopt) << "unchanged";
    EXPECT_EQ(SF::grown(open, strip, true), std::nullopt) << "the union is the open frame";
    // A frame moved sideways (the notch moved): as large, so it is set; a
    // drag keeps the union of both.
    const QRectF aside = open.translated(100, 0);
    EXPECT_EQ(SF::grown(open, aside, false), aside);
    // The union runs from 680 to 1340, wider than either frame, so both places stay covered during
    // the drag.
    EXPECT_EQ(SF::grown(open, aside, true), open.united(aside));
}

TEST(ShelfFrame, HoverIsTheShapeClosedAndFortyPointsAroundItOpen) {
    QPainterPath shape;
    // Covers x from 100 to 285 and y from 0 to 24; the points below are measured from these edges.
    shape.addRect(100, 0, 185, 24);
    EXPECT_TRUE(SF::hovering({150, 10}, shape, false));
    EXPECT_FALSE(SF::hovering({90, 10}, shape, false));
    EXPECT_TRUE(SF::hovering({90, 10}, shape, true));
    // 39 points out on both axes is about 55 from the corner in a straight line, yet it still
    // counts: the margin is taken on each axis, not as a radius.
    EXPECT_TRUE(SF::hovering({100 + 185 + 39, 24 + 39}, shape, true));
    EXPECT_FALSE(SF::hovering({100 + 185 + 41, 10}, shape, true));
    EXPECT_FALSE(SF::hovering({150, 24 + 41}, shape, true));
}

TEST(ShelfFrame, SelfTestLine) {
    // Capturing has to begin before the call, as selfTest() both prints the line, with a line
    // break, and returns it without one.
    testing::internal::CaptureStdout();
    const QString line = SF::selfTest();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shelf frame ok: 4 sizes, a drag never shrinks the window\n");
    EXPECT_EQ(line, "shelf frame ok: 4 sizes, a drag never shrinks the window");
}

TEST(DestinationRow, FiveCardsTileTheRow) {
    const auto zones = ShelfLayouts::zones({520, 184}, 5, 44);
    ASSERT_EQ(zones.size(), 5u);
    // 24 at each end and four gaps of 12 are taken off 520, which leaves 424 for five cards.
    const qreal c = (520 - 48 - 4 * 12) / 5.0;  // 84.8
    // A frame is wider than its card: the first takes the whole left margin and half the gap, 24 +
    // 84.8 + 6 = 114.8, so that a drop beside a card still lands in a zone.
    EXPECT_EQ(zones[0].frame, QRectF(0, 0, 24 + c + 6, 184));
    EXPECT_EQ(zones[0].card, QRectF(24, 20, c, 120));
    EXPECT_DOUBLE_EQ(zones[1].frame.left(), 24 + c + 12 - 6);
    // A card is placed relative to its own frame, so the second starts at 6, its half of the gap.
    EXPECT_DOUBLE_EQ(zones[1].card.left(), 6);
    EXPECT_DOUBLE_EQ(zones[4].frame.right(), 520);
    for (std::size_t i = 1; i < zones.size(); ++i)
        EXPECT_DOUBLE_EQ(zones[i].frame.left(), zones[i - 1].frame.right()) << "no gaps";
    // In the row of 184 the card is 64 shorter than the row. A row of 50 has no room for that, and
    // the height stops at zero instead of turning negative.
    EXPECT_EQ(ShelfLayouts::zones({520, 50}, 5, 44)[0].card.height(), 0) << "too short: no card drawn";
    EXPECT_TRUE(ShelfLayouts::zones({520, 184}, 0, 44).empty());
}

TEST(DestinationRow, ZoneAtCountsOnlyX) {
    std::vector<QRectF> frames;
    for (const auto& z : ShelfLayouts::zones({520, 184}, 5, 44)) frames.push_back(z.frame);
    struct Case {
        const char* what;
        qreal x;
        int zone;
    };
    // The first boundary is at 114.8 and later frames are 96.8 wide, so 260 falls in the third,
    // from 211.6 to 308.4. An x outside the row is held to the nearest end.
    const Case cases[] = {
        {"left of the first card's drawing", 20, 0},
        {"negative", -50, 0},
        {"at the width", 520, 4},
        {"beyond", 900, 4},
        {"on a boundary: the right-hand card", frames[1].left(), 1},
        {"just before it", frames[1].left() - 0.01, 0},
        {"the middle", 260, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(ShelfLayouts::zoneAt(c.x, frames, 520), c.zone) << c.what;
    // Five default rectangles have no width, so none contains the 10.
    EXPECT_EQ(ShelfLayouts::zoneAt(10, std::vector<QRectF>(5), 520), 4) << "before the first layout: the last";
    EXPECT_EQ(ShelfLayouts::zoneAt(10, {}, 520), std::nullopt);
}

// Keys made inside a test body are destroyed before TearDown runs, so a release from their
// destructor still reaches the fake.
class PasteKeyTest : public ::testing::Test {
protected:
    FakeHotKeys keys;
    void SetUp() override { HotKeys::install(&keys); }
    void TearDown() override { HotKeys::install(nullptr); }
    // Counts how often the combination is held, so a double grab shows as 2, which a plain yes or
    // no would hide.
    static std::size_t count(const std::vector<KeyCombo>& list) {
        return std::size_t(std::count(list.begin(), list.end(), PasteHotKey::combo()));
    }
};

TEST_F(PasteKeyTest, OpenedTwiceGrabsOnceAndAPressQueuesTheAction) {
    PasteHotKey key;
    int pasted = 0, second = 0;
    key.claim([&] { ++pasted; });
    // The key is already claimed, so this call neither grabs again nor replaces the action.
    key.claim([&] { ++second; });
    EXPECT_EQ(count(keys.grabbed), 1u);
    ASSERT_TRUE(keys.press(PasteHotKey::combo()));
    EXPECT_EQ(pasted, 0) << "queued, not run inside the press";
    // Runs the queued action; until then the press has only put it in the event queue.
    QCoreApplication::processEvents();
    EXPECT_EQ(pasted, 1);
    EXPECT_EQ(second, 0) << "the first action stays";
    key.release();
    EXPECT_EQ(count(keys.grabbed), 0u);
    EXPECT_FALSE(keys.press(PasteHotKey::combo())) << "closed: the focused program gets Ctrl+V";
}

TEST_F(PasteKeyTest, TakenByAnotherProgramItIsAbsent) {
    // Makes the fake turn down the grab, as when another program holds the key.
    keys.refused.push_back(PasteHotKey::combo());
    PasteHotKey key;
    key.claim([] {});
    EXPECT_FALSE(key.isClaimed());
    // Also called when the claim failed, when there is no grab to give back.
    key.release();
}

TEST_F(PasteKeyTest, AUsersOwnCtrlVSurvivesTheRelease) {
    // Grabbed directly, before any PasteHotKey exists. The object may then count the key as
    // claimed but does not own the grab, so it must not let go of it.
    ASSERT_TRUE(keys.grab(PasteHotKey::combo()));  // a global shortcut of the user's
    {
        PasteHotKey key;
        key.claim([] {});
        EXPECT_TRUE(key.isClaimed());
        key.release();
        EXPECT_TRUE(keys.isGrabbed(PasteHotKey::combo()));
        // Claimed once more without a release, so that the destructor meets the same borrowed
        // grab.
        key.claim([] {});
    }  // released with the object
    EXPECT_TRUE(keys.isGrabbed(PasteHotKey::combo()));
}

// Here the object made the grab itself and release() is not called, so giving it back is left to
// the destructor.
TEST_F(PasteKeyTest, ReleasedWithTheObject) {
    {
        PasteHotKey key;
        key.claim([] {});
        EXPECT_TRUE(keys.isGrabbed(PasteHotKey::combo()));
    }
    EXPECT_FALSE(keys.isGrabbed(PasteHotKey::combo()));
}

}  // namespace
}  // namespace pelmar
