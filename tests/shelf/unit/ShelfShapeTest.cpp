// The shelf's shape painted from rectangles and pictures of its rounded
// parts: every pixel as covered as the outline covers it, wherever the shape
// falls between pixels.
#include "shelf/core/ShelfGeometry.h"
#include "shelf/core/ShelfShape.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <vector>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

namespace SG = ShelfGeometry;

// The outline hanging from y = top (y down) in an image `size` high.
QPainterPath hangingOutline(const QRectF& rect, qreal bottom, qreal shoulder, int height) {
    // SG::outline() draws with y up, so the rectangle is mirrored first and the finished path
    // mirrored back with the same height. A rectangle from 0 to 40 in a height of 72 starts at 32
    // in between.
    const QRectF up(rect.x(), height - rect.bottom(), rect.width(), rect.height());
    return SG::flipped(SG::outline(up, bottom, shoulder), height);
}

// Each pixel's coverage counted on a 16 x 16 grid of samples.
QImage sampledCoverage(const QPainterPath& path, QSize size) {
    constexpr int grid = 16;
    QImage fine(size * grid, QImage::Format_ARGB32_Premultiplied);
    fine.fill(Qt::transparent);
    {
        // The painter ends with this block, so drawing is finished before the pixels are read.
        QPainter p(&fine);
        // Antialiasing is left off, so each fine pixel is either in or out and serves as one
        // sample.
        p.scale(grid, grid);
        p.fillPath(path, Qt::black);
    }
    QImage coverage(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            int inside = 0;
            for (int j = 0; j < grid; ++j) {
                const auto* line = reinterpret_cast<const QRgb*>(fine.constScanLine(y * grid + j));
                for (int i = 0; i < grid; ++i) inside += qAlpha(line[x * grid + i]) > 127;
            }
            // Rounds to the nearest level: 128 of 256 samples give (32640 + 128) / 256 = 128, and
            // all 256 give 255.
            coverage.setPixel(x, y, qRgba(0, 0, 0, (inside * 255 + grid * grid / 2) / (grid * grid)));
        }
    return coverage;
}

TEST(ShelfShapeTest, CoversEachPixelAsTheOutlineDoes) {
    struct Case {
        const char* what;
        QRectF rect;  // y down
        qreal bottom, shoulder;
        // Added to the painter and later to each place looked up in the image, as the rectangle
        // itself stays in the painter's coordinates.
        QPoint moved;  // the painter's whole-pixel translation
    };
    const Case cases[] = {
        {"open card between pixels", {20.3, 0, 150.6, 60.45}, 17.3, 9.2, {}},
        {"the bare notch on whole pixels", {10, 0, 120, 40}, 18, 0, {}},
        {"a strip whose rounded rows meet", {12.7, 0, 140.2, 21.6}, 9.4, 8.1, {}},
        {"below the top edge, the painter moved", {8.25, 3.6, 90.5, 50.2}, 22.1, 12.6, {5, 4}},
        {"past the open radii in an overshoot", {4.9, 0, 180.3, 70.2}, 33.4, 17.05, {}},
    };
    for (const Case& c : cases) {
        const QSize size(200, 72);
        QImage painted(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it is cleared before anything is compared.
        painted.fill(Qt::transparent);
        std::array<QRect, 2> solid;
        {
            QPainter p(&painted);
            p.translate(c.moved);
            ShelfShapePainter shape;
            ASSERT_TRUE(shape.paint(p, c.rect, c.bottom, c.shoulder)) << c.what;
            // Computed from the same three numbers paint() was given and not moved by the painter,
            // which is why c.moved is added when the pixels are read.
            solid = ShelfShapePainter::solidParts(c.rect, c.bottom, c.shoulder);
        }
        // What it reports wholly covered is opaque black throughout, apart,
        // and a good part of the shape.
        EXPECT_FALSE(solid[0].intersects(solid[1])) << c.what;
        int solidPixels = 0;
        // QRect's bottom() and right() are the last row and column inside it, so the loops include
        // them.
        for (const QRect& part : solid)
            for (int y = part.top(); y <= part.bottom(); ++y)
                for (int x = part.left(); x <= part.right(); ++x) {
                    ASSERT_EQ(painted.pixel(QPoint(x, y) + c.moved), 0xff000000u) << c.what << " at " << x << "," << y;
                    ++solidPixels;
                }
        // Guards against parts that are empty or tiny, for which the loops above would pass
        // without testing much. The bare notch of 120 x 40 needs more than 1600 solid pixels.
        EXPECT_GT(solidPixels, c.rect.width() * c.rect.height() / 3) << c.what;
        // The reference is drawn without a painter's translation, so the rectangle is moved
        // instead.
        const QImage expected = sampledCoverage(hangingOutline(c.rect.translated(c.moved), c.bottom, c.shoulder,
                                                               size.height()),
                                                size);
        int worst = 0;
        QPoint at;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const int d = std::abs(qAlpha(painted.pixel(x, y)) - qAlpha(expected.pixel(x, y)));
                // Keeps the first place with the largest difference, so that a failure names a
                // pixel to look at.
                if (d > worst) worst = d, at = QPoint(x, y);
                ASSERT_EQ(qRed(painted.pixel(x, y)), 0) << c.what;
            }
        // The grid itself misses a straight edge between its samples by up to
        // 1/32 (8 levels); an anti-aliased path fill misses arcs by over 20.
        EXPECT_LE(worst, 12) << c.what << " at " << at.x() << "," << at.y();
    }
}

TEST(ShelfShapeTest, LeavesItsHolesAsTheyWere) {
    const QRectF rect(20.3, 0, 150.6, 60.45);
    const qreal bottom = 17.3, shoulder = 9.2;
    const auto painted = [&](const std::vector<QRect>& holes) {
        QImage image(200, 72, QImage::Format_ARGB32_Premultiplied);
        // An opaque red background shows through wherever nothing is painted, so a hole can be
        // told from the black shape.
        image.fill(QColor(200, 30, 30));
        QPainter p(&image);
        ShelfShapePainter shape;
        EXPECT_TRUE(shape.paint(p, rect, bottom, shoulder, holes));
        return image;
    };
    const std::array<QRect, 2> solid = ShelfShapePainter::solidParts(rect, bottom, shoulder);
    // A picture's place over both solid parts, and one inside the body.
    const QRect place(40, 30, 60, 25);
    // The picture's place is cut along the two solid parts, so each hole lies within one of them.
    const std::vector<QRect> holes = {place & solid[0], place & solid[1], QRect(120, 5, 10, 10)};
    // If the solid parts moved away from the place, the holes would be empty and the comparison
    // below would prove nothing.
    ASSERT_FALSE(holes[0].isEmpty() || holes[1].isEmpty());
    ASSERT_TRUE(solid[0].contains(holes[2]));
    const QImage whole = painted({}), holed = painted(holes);
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            const bool inHole = std::ranges::any_of(holes, [&](const QRect& h) { return h.contains(x, y); });
            // Compared exactly, with no tolerance: outside the holes, right up to their edges, the
            // result must be the same as without them.
            ASSERT_EQ(holed.pixel(x, y), inHole ? QColor(200, 30, 30).rgb() : whole.pixel(x, y)) << x << "," << y;
        }
}

// paint() returns false for a shape or painter it does not handle and must then leave the image
// untouched, so that the caller can fill the path instead without painting twice.
TEST(ShelfShapeTest, LeavesToThePathWhatItCannotPaint) {
    QImage image(100, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    ShelfShapePainter shape;
    {
        QPainter p(&image);
        // The radii need 12 + 10 = 22 points of height and there are 20.
        EXPECT_FALSE(shape.paint(p, {10, 0, 80, 20}, 12, 10)) << "radii taller than the shape";
        // Each side needs 14 + 4 = 18, together 36 of a width of 30.
        EXPECT_FALSE(shape.paint(p, {10, 0, 30, 40}, 14, 4)) << "rounded parts that meet across the middle";
        EXPECT_FALSE(shape.paint(p, {10, 0, 80, 40}, -1, 4)) << "a negative radius";
        p.scale(2, 2);
        // The shape itself would fit, with 16 of 30 across and 8 of 20 down, so the refusal comes
        // from the painter's scale.
        EXPECT_FALSE(shape.paint(p, {10, 0, 30, 20}, 6, 2)) << "a scaled painter";
        // Without the reset the scale of 2 would still apply, and a move by 0.5 would be one whole
        // pixel.
        p.resetTransform();
        p.translate(0.5, 0);
        EXPECT_FALSE(shape.paint(p, {10, 0, 30, 20}, 6, 2)) << "a painter moved by half a pixel";
    }
    // Compares with a cleared image of the same size and format, which shows that none of the five
    // refusals left a pixel behind.
    EXPECT_EQ(image, [] {
        QImage empty(100, 60, QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        return empty;
    }());
}

}  // namespace
}  // namespace pelmar
