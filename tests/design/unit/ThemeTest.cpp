/*
 * Compares the arc helper, the design tokens, the rendered mark and the icon export with fixed
 * numbers. The arc cases come from a table that one parameterised test walks through, flattening
 * each path and measuring its points against a circle. The image tests render at a known size and
 * sample pixels at places worked out from the mark's proportions, so a change of geometry shows up
 * as a wrong colour or alpha. Some renderings are also saved to the test output folder, and no
 * test relies on another having run first.
 */
#include "design/core/Theme.h"

#include "support/TestSupport.h"

#include <QImageReader>
#include <QPainterPath>
#include <cmath>
#include <set>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

qreal distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// --- The arc helper ---------------------------------------------------------

struct ArcCase {
    const char* name;
    QPointF start, corner, end;
    qreal radius;
    QPointF tangent1, tangent2, centre;
};

const ArcCase arcCases[] = {
    // A right angle: tangent points lie `radius` from the corner.
    {"rightAngle", {0, 10}, {0, 0}, {10, 0}, 2, {0, 2}, {2, 0}, {2, 2}},
    // The other turning direction.
    {"rightAngleMirrored", {10, 0}, {0, 0}, {0, 10}, 2, {2, 0}, {0, 2}, {2, 2}},
    // A 90-degree corner at an offset with a large radius.
    {"offsetCorner", {50, 10}, {10, 10}, {10, 60}, 5, {15, 10}, {10, 15}, {15, 15}},
    // An obtuse 135-degree turn: tangent distance r / tan(67.5 deg).
    {"obtuse", {-10, 0}, {0, 0}, {10, 10}, 3,
     {-3 * std::tan(M_PI / 8), 0}, {3 * std::tan(M_PI / 8) / std::sqrt(2.0), 3 * std::tan(M_PI / 8) / std::sqrt(2.0)},
     {-3 * std::tan(M_PI / 8), 3}},
};

class ArcToPoint : public ::testing::TestWithParam<ArcCase> {};

TEST_P(ArcToPoint, RoundsTheCornerTangentToBothLines) {
    const ArcCase& c = GetParam();
    QPainterPath path;
    path.moveTo(c.start);
    addArcToPoint(path, c.corner, c.end, c.radius);
    // The path must stop where the arc ends, not run on to c.end: for rightAngle that is (2, 0),
    // not (10, 0).
    EXPECT_LT(distance(path.currentPosition(), c.tangent2), 1e-6);

    // The straight run reaches the first tangent point; everything after it
    // lies on the circle.
    const auto polygons = path.toSubpathPolygons();
    // toSubpathPolygons flattens the curve into short lines; a second polygon would mean the
    // helper had begun a new subpath instead of continuing from the start.
    ASSERT_EQ(polygons.size(), 1);
    const QPolygonF& points = polygons.front();
    // Points up to and including tangent1 are skipped, since the start lies off the circle. Should
    // tangent1 be missing, no radius would be checked, so the flag is tested after the loop to
    // keep that from passing.
    bool sawTangent1 = false;
    for (const QPointF& p : points) {
        if (!sawTangent1) {
            sawTangent1 = distance(p, c.tangent1) < 1e-6;
            continue;
        }
        // Cubic segments approximate a circle to within a few parts in 10,000.
        EXPECT_NEAR(distance(p, c.centre), c.radius, c.radius * 1e-3) << c.name;
    }
    EXPECT_TRUE(sawTangent1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(All, ArcToPoint, ::testing::ValuesIn(arcCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArcToPoint, DegenerateInputDrawsAStraightLineToTheCorner) {
    struct Degenerate {
        QPointF start, corner, end;
        qreal radius;
    };
    // The tangent distance is radius / tan(half the corner angle): 0 when the lines run straight
    // on, unbounded when they double back, and 0 with no radius. A start on the corner gives no
    // incoming direction at all.
    const Degenerate cases[] = {
        {{0, 0}, {5, 0}, {10, 0}, 2},   // collinear, straight on
        {{0, 0}, {5, 0}, {1, 0}, 2},    // collinear, doubling back
        {{0, 10}, {0, 0}, {10, 0}, 0},  // no radius
        {{0, 0}, {0, 0}, {10, 0}, 2},   // start on the corner
    };
    for (const auto& c : cases) {
        QPainterPath path;
        path.moveTo(c.start);
        addArcToPoint(path, c.corner, c.end, c.radius);
        EXPECT_EQ(path.currentPosition(), c.corner);
        for (int i = 0; i < path.elementCount(); ++i)
            EXPECT_FALSE(path.elementAt(i).isCurveTo());
    }
}

// --- Tokens -------------------------------------------------------------------

TEST(Theme, BrandColours) {
    // QRgb is laid out as 0xAARRGGBB, so the leading FF also pins these colours as opaque.
    EXPECT_EQ(Theme::accent().rgba(), 0xFF7DB394u);
    EXPECT_EQ(Theme::markInk().rgba(), 0xFFFAFAFAu);
    EXPECT_EQ(Theme::markCanvas().rgba(), 0xFF0A0A0Au);
}

TEST(Theme, TypeScale) {
    EXPECT_EQ(Theme::Font::title, (Theme::TextStyle{13, QFont::DemiBold}));
    EXPECT_EQ(Theme::Font::body, (Theme::TextStyle{12, QFont::Medium}));
    EXPECT_EQ(Theme::Font::label, (Theme::TextStyle{11, QFont::DemiBold}));
    EXPECT_EQ(Theme::Font::caption, (Theme::TextStyle{11, QFont::Medium}));
    EXPECT_EQ(Theme::Font::section, (Theme::TextStyle{10, QFont::DemiBold}));
}

TEST(Theme, InksAndFillsAreTranslucentWhiteExceptTheScrim) {
    struct Row {
        // Brace initialisation extends a temporary's life to that of the array, so this reference
        // holds even if a token is returned by value.
        const QColor& color;
        double alpha;
    };
    const Row white[] = {{Theme::Ink::secondary(), 0.85}, {Theme::Ink::tertiary(), 0.6},
                         {Theme::Ink::quaternary(), 0.4}, {Theme::Fill::subtle(), 0.05},
                         {Theme::Fill::card(), 0.07},     {Theme::Fill::cellStroke(), 0.16},
                         {Theme::Fill::cardStroke(), 0.22}};
    for (const Row& r : white) {
        // rgb() reports alpha as FF whatever the colour holds, so alpha needs its own check. The
        // 0.003 allows for rounding to 8 bits: 0.85 becomes 217/255, about 0.851.
        EXPECT_EQ(r.color.rgb(), 0xFFFFFFFFu);
        EXPECT_NEAR(r.color.alphaF(), r.alpha, 0.003);
    }
    EXPECT_EQ(Theme::Fill::scrim().rgb(), 0xFF000000u);
    EXPECT_NEAR(Theme::Fill::scrim().alphaF(), 0.62, 0.003);
}

TEST(Theme, GrainTileIsOpaqueGreyNoise) {
    const QImage& tile = Theme::grainTile();
    ASSERT_EQ(tile.size(), QSize(128, 128));
    EXPECT_EQ(&tile, &Theme::grainTile());
    std::set<int> levels;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const QRgb p = tile.pixel(x, y);
            ASSERT_EQ(qAlpha(p), 255);
            ASSERT_EQ(qRed(p), qGreen(p));
            ASSERT_EQ(qGreen(p), qBlue(p));
            levels.insert(qRed(p));
        }
    EXPECT_GT(levels.size(), 200u);  // random, not a flat grey
}

// --- The mark -----------------------------------------------------------------

TEST(Theme, IconMarkGeometryOnA1024Square) {
    // Strokes 205 units in from each edge; arms end at 360 and 664.
    const auto paths = Theme::markPaths(1024, Theme::iconMark);
    // Element 0 is the move to the open end of one arm, and the current position is the open end
    // of the other. 819 is 1024 - 205 and 664 is 1024 - 360, the same insets taken from the far
    // edge.
    EXPECT_NEAR(paths[0].elementAt(0).x, 360, 1e-9);
    EXPECT_NEAR(paths[0].elementAt(0).y, 819, 1e-9);
    EXPECT_NEAR(paths[0].currentPosition().x(), 205, 1e-9);
    EXPECT_NEAR(paths[0].currentPosition().y(), 664, 1e-9);
    EXPECT_NEAR(paths[3].elementAt(0).x, 664, 1e-9);
    EXPECT_NEAR(paths[3].currentPosition().x(), 819, 1e-9);
    EXPECT_NEAR(paths[3].currentPosition().y(), 360, 1e-9);
}

TEST(Theme, IconImageDrawsTheMarkOnTheDarkSquare) {
    const QImage icon = Theme::iconImage(1024);
    ASSERT_EQ(icon.size(), QSize(1024, 1024));
    EXPECT_EQ(qAlpha(icon.pixel(10, 10)), 0);  // outside the rounded square
    // d = 100.352, side 823.296; bracket centre lines 205/1024 of side in.
    const qreal d = 0.098 * 1024, side = 1024 - 2 * d;
    // Works out to lo = 265.17 and hi = 758.83. They add up to 1024, so 1024 - hi lands on lo
    // again and the samples fall at pixels 265 and 758.
    const qreal lo = d + 205.0 / 1024 * side, hi = d + side - 205.0 / 1024 * side;
    // An exact match needs a pixel wholly covered by the stroke; one on an antialiased edge would
    // blend with the canvas.
    EXPECT_EQ(icon.pixel(int(lo), int(1024 - hi)), Theme::markInk().rgba());  // top-left corner
    EXPECT_EQ(icon.pixel(int(hi), int(1024 - lo)), Theme::accent().rgba());   // bottom-right corner
    EXPECT_EQ(icon.pixel(512, 512), Theme::markCanvas().rgba());             // the middle is canvas
    EXPECT_EQ(icon.pixel(int(hi), int(1024 - hi)), Theme::markInk().rgba());
    EXPECT_EQ(icon.pixel(int(lo), int(1024 - lo)), Theme::markInk().rgba());

    EXPECT_TRUE(Theme::iconImage(0).isNull());
    EXPECT_EQ(Theme::iconImage(64.9).size(), QSize(64, 64));  // truncated
    icon.save(QString::fromStdString((test::outputDir() / "theme-app-icon.png").string()));
}

TEST(Theme, TileMarkIsLightWithTheAccentBracket) {
    // Drawn for dark glass: light brackets whatever the application palette.
    const QImage tile = Theme::tileImage(30, 2);
    ASSERT_EQ(tile.size(), QSize(60, 60));
    EXPECT_EQ(tile.deviceIndependentSize(), QSizeF(30, 30));
    // Bracket corners lie 6 pt inside the mark (205/1024 of its side).
    const QColor plain = tile.pixelColor(12, 12);
    EXPECT_EQ(plain.rgb(), QColor(Qt::white).rgb());
    // The ink is translucent here, unlike on the icon, so colour and alpha are compared apart,
    // with room for rounding.
    EXPECT_NEAR(plain.alphaF(), Theme::Ink::secondary().alphaF(), 0.01);
    EXPECT_EQ(tile.pixelColor(47, 47).rgb(), Theme::accent().rgb());
    // No canvas is drawn behind the tile's mark, so its centre stays clear.
    EXPECT_EQ(qAlpha(tile.pixel(30, 30)), 0);
}

TEST(Theme, StatusImageIsATwoPixelPerPointMask) {
    for (bool filled : {false, true}) {
        const QImage image = Theme::statusImage(18, filled);
        ASSERT_EQ(image.size(), QSize(36, 36));
        EXPECT_EQ(image.devicePixelRatio(), 2.0);
        EXPECT_EQ(image.deviceIndependentSize(), QSizeF(18, 18));
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 36; ++x)
                ASSERT_EQ(image.pixel(x, y) & 0xFFFFFF, 0u) << "only black ink";
        EXPECT_GT(qAlpha(image.pixel(6, 6)), 200);  // a corner stroke, 6.03 px in
        EXPECT_EQ(qAlpha(image.pixel(18, 18)), 0);
    }
    // Outlined arms stop well short of the middle of each side; filled ones meet.
    EXPECT_EQ(qAlpha(Theme::statusImage(18, false).pixel(18, 6)), 0);
    // Column 18 is the middle of the 36-pixel width, where the top side's two arms would meet.
    EXPECT_GT(qAlpha(Theme::statusImage(18, true).pixel(18, 6)), 200);
    Theme::statusImage(18, false).save(QString::fromStdString((test::outputDir() / "theme-tray-outlined.png").string()));
    Theme::statusImage(18, true).save(QString::fromStdString((test::outputDir() / "theme-tray-filled.png").string()));
}

TEST(Theme, TintedKeepsTransparencyAndRecoloursInk) {
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size holds uninitialised pixels, so it is cleared before one is inked.
    image.fill(Qt::transparent);
    image.setPixel(2, 2, qRgba(0, 0, 0, 255));
    const QImage out = Theme::tinted(image, QColor(255, 0, 0));
    EXPECT_EQ(out.pixel(2, 2), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(out.pixel(5, 5)), 0);
}

// --- Export ---------------------------------------------------------------------

TEST(Theme, ExportIconWritesA1024PixelPng) {
    test::TempHome home;
    const auto path = home / "icon.png";
    // An existing file must be replaced, not refused or appended to.
    test::writeFile(path, "old contents");
    ASSERT_TRUE(Theme::exportIcon(path));
    QImageReader reader(QString::fromStdString(path.string()));
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.size(), QSize(1024, 1024));
}

TEST(Theme, ExportIconFailsWithoutTheFolder) {
    test::TempHome home;
    EXPECT_FALSE(Theme::exportIcon(home / "missing" / "icon.png"));
    // A failed export must not create the folder on its way.
    EXPECT_FALSE(std::filesystem::exists(home / "missing"));
    EXPECT_FALSE(Theme::exportIcon(home.path()));  // a folder is no file
}

}  // namespace
