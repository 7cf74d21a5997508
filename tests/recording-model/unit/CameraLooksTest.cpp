// The camera looks on opaque pictures: the numbers of each look, the
// smoothing's radius, noise and edges, and a review sheet of all seven.
#include "recording-model/core/CameraFilters.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>
#include <cmath>

namespace pelmar::test {
namespace {

QImage filled(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// The default corner pixel is enough for the uniform pictures made by filled().
QRgb pixel(const QImage& image, int x = 0, int y = 0) { return image.pixel(x, y); }

// A camera-like picture: a gradient wall, a noisy face, dark eyes and hair.
QImage portrait(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient wall(0, 0, side, side);
    wall.setColorAt(0, QColor(70, 110, 150));
    wall.setColorAt(1, QColor(150, 170, 120));
    p.fillRect(image.rect(), wall);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(214, 160, 130));
    p.drawEllipse(QRectF(side * 0.22, side * 0.2, side * 0.56, side * 0.7));
    p.setBrush(QColor(60, 40, 30));
    // Qt counts these angles in sixteenths of a degree from three o'clock, counter-clockwise, so 0
    // to 180 * 16 draws the upper half of the ellipse as hair.
    p.drawChord(QRectF(side * 0.2, side * 0.12, side * 0.6, side * 0.4), 0, 180 * 16);
    p.setBrush(QColor(30, 30, 40));
    p.drawEllipse(QPointF(side * 0.4, side * 0.5), side * 0.035, side * 0.025);
    p.drawEllipse(QPointF(side * 0.6, side * 0.5), side * 0.035, side * 0.025);
    p.setBrush(QColor(170, 80, 80));
    p.drawEllipse(QPointF(side * 0.5, side * 0.72), side * 0.08, side * 0.025);
    // The painter has to finish before the rows are changed directly through scanLine().
    p.end();
    // The fixed seed gives the same grain in each run, so a failing comparison can be repeated.
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // bounded(13) gives 0 to 12, so n runs from -6 to 6. One offset serves all three
            // channels, which makes the grain a change of brightness. The clamp keeps a channel
            // from spilling out of its byte, and qRgb() leaves the pixel opaque.
            const int n = int(random.bounded(13)) - 6;
            row[x] = qRgb(std::clamp(qRed(row[x]) + n, 0, 255), std::clamp(qGreen(row[x]) + n, 0, 255),
                          std::clamp(qBlue(row[x]) + n, 0, 255));
        }
    }
    return image;
}

// Standard deviation of the green channel over a rectangle.
double noise(const QImage& image, const QRect& area) {
    double sum = 0, squares = 0;
    int n = 0;
    // QRect's right() and bottom() are the last column and row inside the rectangle, hence <= in
    // both loops. The area must hold at least one pixel, or the division by n below has no
    // meaning.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const double v = qGreen(image.pixel(x, y));
            sum += v;
            squares += v * v;
            ++n;
        }
    const double mean = sum / n;
    // The root of the mean square less the squared mean. For the values 158 and 162 the mean is
    // 160, the mean square 25604, the difference 4 and the result 2.
    return std::sqrt(squares / n - mean * mean);
}

TEST(CameraLooks, NoneReturnsTheVeryImage) {
    const QImage image = portrait(64);
    // Copies of a QImage that share their pixels have the same cache key, so equal keys show that
    // no new picture was made, which comparing pixels could not tell.
    EXPECT_EQ(CameraFilters::apply(CameraFilter::none, image).cacheKey(), image.cacheKey());
}

TEST(CameraLooks, EveryLookKeepsTheSize) {
    // The sizes go to the extremes: a single pixel and a strip three pixels wide leave a blur
    // hardly any neighbours, and the last one is wider than high.
    for (const QSize size : {QSize(1, 1), QSize(3, 200), QSize(228, 228), QSize(300, 125)})
        for (CameraFilter filter : kAllCameraFilters) {
            const QImage out = CameraFilters::apply(filter, filled(size, QColor(90, 140, 200)));
            EXPECT_EQ(out.size(), size) << rawValue(filter).toStdString();
            EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
        }
}

TEST(CameraLooks, WarmAndCoolScaleRedAndBlue) {
    const QImage grey = filled(QSize(4, 4), QColor::fromRgbF(0.5, 0.5, 0.5));
    const struct {
        CameraFilter filter;
        double red, green, blue;
    } rows[] = {{CameraFilter::warm, 0.535, 0.5, 0.455}, {CameraFilter::cool, 0.46, 0.5, 0.54}};
    for (const auto& row : rows) {
        // For warm, red is scaled by 0.535 / 0.5 = 1.07: 128 x 1.07 is about 137, and 137 / 255 =
        // 0.537. The tolerance of 1.5 / 255, about 0.006, takes in both the stored grey's offset
        // and the rounding to a byte.
        const QRgb p = pixel(CameraFilters::apply(row.filter, grey));
        // The grey is stored as 128 of 255, a little above 0.5.
        EXPECT_NEAR(qRed(p) / 255.0, row.red, 1.5 / 255);
        EXPECT_NEAR(qGreen(p) / 255.0, row.green, 1.5 / 255);
        EXPECT_NEAR(qBlue(p) / 255.0, row.blue, 1.5 / 255);
    }
}

TEST(CameraLooks, MonoHasNoSaturationAndALittleMoreContrast) {
    const QImage out = CameraFilters::apply(CameraFilter::mono, portrait(96));
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = out.pixel(x, y);
            // ASSERT ends the test at the first coloured pixel instead of reporting thousands of
            // them.
            ASSERT_EQ(qRed(p), qGreen(p)) << x << "," << y;
            ASSERT_EQ(qGreen(p), qBlue(p)) << x << "," << y;
        }
    // Luma 0.8 moves to (0.8 - 0.5) x 1.1 + 0.5.
    const QRgb light = pixel(CameraFilters::apply(CameraFilter::mono, filled(QSize(1, 1), QColor(204, 204, 204))));
    // 204 / 255 is the luma of 0.8, and 0.83 x 255 = 211.65, so a result of 211 or 212 passes.
    EXPECT_NEAR(qRed(light) / 255.0, 0.83, 1.0 / 255);
}

TEST(CameraLooks, BrightRaisesAndVividSaturatesDullColoursMore) {
    const QImage muted = filled(QSize(1, 1), QColor(120, 100, 90));
    const QRgb bright = pixel(CameraFilters::apply(CameraFilter::bright, muted));
    // Green starts at 100, so the look must lift it above 125.
    EXPECT_GT(qGreen(bright), 100 * 1.25);
    const auto chroma = [](QRgb p) {
        return std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)});
    };
    // The divisor is the input's own chroma, 120 - 90 = 30, which turns the result into a gain.
    // More than 1.6 means a chroma above 48.
    const double mutedGain = chroma(pixel(CameraFilters::apply(CameraFilter::vivid, muted))) / 30.0;
    const QImage saturated = filled(QSize(1, 1), QColor(200, 40, 40));
    // Here the input's chroma is 200 - 40 = 160. The gain must still be above 1, yet at least 0.3
    // below that of the muted colour.
    const double saturatedGain = chroma(pixel(CameraFilters::apply(CameraFilter::vivid, saturated))) / 160.0;
    EXPECT_GT(mutedGain, 1.6);
    EXPECT_GT(saturatedGain, 1);
    EXPECT_GT(mutedGain, saturatedGain + 0.3);
    // A grey has no chroma to raise, so its channels must stay equal and take on no tint.
    const QRgb grey = pixel(CameraFilters::apply(CameraFilter::vivid, filled(QSize(1, 1), QColor(128, 128, 128))));
    EXPECT_EQ(qRed(grey), qGreen(grey));
    EXPECT_EQ(qGreen(grey), qBlue(grey));
}

TEST(CameraLooks, TheSmoothingRadiusFollowsTheShorterSide) {
    // The radius is 0.012 of the shorter side: 228 x 0.012 = 2.736.
    EXPECT_DOUBLE_EQ(CameraFilters::smoothingRadius(QSize(228, 228)), 2.736);
    EXPECT_DOUBLE_EQ(CameraFilters::smoothingRadius(QSize(228, 228)) * 0.5, 1.368);
    // 125 x 0.012 is exactly 1.5, the smallest radius. The next size would give 100 x 0.012 = 1.2
    // and is raised to that floor, although its longer side is 1000.
    EXPECT_EQ(CameraFilters::smoothingRadius(QSize(125, 125)), 1.5);
    EXPECT_EQ(CameraFilters::smoothingRadius(QSize(1000, 100)), 1.5);
    EXPECT_DOUBLE_EQ(CameraFilters::smoothingRadius(QSize(1000, 500)), 6);
}

TEST(CameraLooks, SmoothSkinHalvesTheNoiseOfAFlatPatchAndKeepsAHardEdge) {
    // Left half a noisy skin tone, right half a dark flat area: one hard edge.
    QImage image(228, 228, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(11);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // n runs from -4 to 4, so the channels stay between 126 and 214 and need no clamp.
            const int n = int(random.bounded(9)) - 4;
            row[x] = x < 114 ? qRgb(210 + n, 160 + n, 130 + n) : qRgb(40, 30, 30);
        }
    }
    const QImage out = CameraFilters::apply(CameraFilter::smoothSkin, image);
    // The patch covers columns 20 to 89, well short of the edge at column 114 and of the picture's
    // borders, so it measures the grain alone.
    const QRect patch(20, 20, 70, 180);
    EXPECT_LE(noise(out, patch), noise(image, patch) / 2) << noise(out, patch) << " from " << noise(image, patch);
    // Across the edge the step stays almost whole within two pixels.
    for (int y : {30, 114, 200}) {
        // The edge lies between columns 113 and 114, and one column is skipped on each side. The
        // green step starts at about 160 - 30 = 130, and int(0.85 * 130) is 110, so at least 111
        // must remain.
        const int step = qGreen(out.pixel(112, y)) - qGreen(out.pixel(115, y));
        EXPECT_GT(step, int(0.85 * 130)) << y;
    }
}

TEST(CameraLooks, TheSevenLooksOfOnePicture) {
    // Review sheet: one 228-pixel bubble per look, in the inspector's order.
    const QImage source = portrait(228);
    // Each tile takes 228 pixels and a gap of 8, with one more gap at the left: 7 x 236 + 8 =
    // 1660. The height is 228 + 2 x 8 = 244. The 7 has to follow the number of looks, or the last
    // tiles are cut off.
    QImage sheet(7 * 236 + 8, 244, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(28, 28, 30));
    QPainter p(&sheet);
    int x = 8;
    for (CameraFilter filter : kAllCameraFilters) {
        p.drawImage(x, 8, CameraFilters::apply(filter, source));
        x += 236;
    }
    p.end();
    // Saving is all this test checks; the looks themselves are there to be judged by eye.
    EXPECT_TRUE(sheet.save(QString::fromStdString(
        (outputDir() / "recording-model-camera-looks (None, Smooth skin, Warm, Cool, Mono, Bright, Vivid).png")
            .string())));
}

}  // namespace
}  // namespace pelmar::test
