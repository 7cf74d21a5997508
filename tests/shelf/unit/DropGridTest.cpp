// The corner drop tile's numbers: expansion, cards, hit areas, and the
// corner of the screen under the pointer.
#include "platform/Screens.h"
#include "shelf/DropTile.h"
#include "shelf/core/DropGridGeometry.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace G = DropGridGeometry;

TEST(DropGridGeometry, ProgressCardsAndHitAreas) {
    EXPECT_EQ(G::progress(132), 0);
    EXPECT_EQ(G::progress(520), 1);
    EXPECT_EQ(G::progress(100), 0);
    EXPECT_EQ(G::progress(600), 1);
    EXPECT_DOUBLE_EQ(G::progress(326), 0.5);
    EXPECT_FALSE(G::targeting(442.4));
    EXPECT_TRUE(G::targeting(442.5));

    // Five cards with four gaps between 24 pt margins.
    EXPECT_DOUBLE_EQ(G::cardWidth(520), (520.0 - 48 - 48) / 5);
    const QRectF first = G::card(0, {520, 140});
    const QRectF last = G::card(4, {520, 140});
    EXPECT_EQ(first, QRectF(24, 20, 84.8, 100));
    EXPECT_NEAR(last.right(), 520 - 24, 1e-9);
    EXPECT_EQ(G::compactCard({132, 112}), QRectF(12, 12, 108, 88));

    struct Case {
        qreal x;
        int card;
    };
    const QRectF two = G::card(2, {520, 140}), three = G::card(3, {520, 140});
    for (const Case& c : {Case{20, 0}, Case{500, 4}, Case{-50, 0}, Case{900, 4}, Case{two.right() + 5.9, 2},
                          Case{three.left() - 5.9, 3}, Case{(two.right() + three.left()) / 2 - 0.1, 2},
                          Case{(two.right() + three.left()) / 2 + 0.1, 3}})
        EXPECT_EQ(G::cardIndex(c.x, 520), c.card) << c.x;
}

TEST(DropGridGeometry, TheTileGrowsLeftAndUpFromItsCorner) {
    const QPointF corner = G::corner(QRectF(0, 40, 1920, 1040));  // y-up: a 40 pt panel at the bottom
    EXPECT_EQ(corner, QPointF(1904, 56));
    EXPECT_EQ(G::frame(corner, G::compact), QRectF(1772, 56, 132, 112));
    EXPECT_EQ(G::frame(corner, G::expanded), QRectF(1384, 56, 520, 140));
    EXPECT_EQ(G::flipped(QRectF(24, 20, 84.8, 100), 140), QRectF(24, 20, 84.8, 100));
    EXPECT_EQ(G::flipped(QRectF(0, 0, 10, 30), 140), QRectF(0, 110, 10, 30));
}

TEST(DropTileCorner, OnTheScreenUnderThePointer) {
    ScreenInfo primary, right;
    primary.name = "DP-1";
    primary.geometry = QRect(0, 0, 1920, 1080);
    primary.availableGeometry = QRect(0, 0, 1920, 1040);  // panel at the bottom
    right.name = "DP-2";
    right.geometry = QRect(1920, 200, 1280, 1024);
    right.availableGeometry = QRect(1920, 232, 1280, 992);  // panel at the top
    const std::vector<ScreenInfo> screens{primary, right};

    // Screen space: y up from the primary screen's bottom edge.
    EXPECT_EQ(DropTile::cornerFor(screens, {500, 500}), QPointF(1904, 40 + 16));
    // The second screen's work area ends at Qt y 1224, 144 below the primary's bottom.
    EXPECT_EQ(DropTile::cornerFor(screens, {2500, 700}), QPointF(1920 + 1280 - 16, -144 + 16));
    // Off every screen: the first one.
    EXPECT_EQ(DropTile::cornerFor(screens, {-100, -100}), QPointF(1904, 56));
    EXPECT_EQ(DropTile::cornerFor({}, {0, 0}), QPointF());
}

}  // namespace
}  // namespace pelmar
