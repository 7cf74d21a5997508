// The installer background: drawn at one and two pixels per point, always
// 640 x 420 points, its mark, title, slots and arrow where the design puts them.
#include "app/DmgBackground.h"
#include "design/core/Typeface.h"
#include "support/TestSupport.h"

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

// The pixel under a point of the picture.
QColor at(const QImage& image, double x, double y) {
    const double s = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(std::floor(x * s)), static_cast<int>(std::floor(y * s)));
}

bool near(const QColor& c, const QColor& to, int tolerance) {
    return std::abs(c.red() - to.red()) <= tolerance && std::abs(c.green() - to.green()) <= tolerance &&
           std::abs(c.blue() - to.blue()) <= tolerance;
}

std::string hex(const QColor& c) { return c.name().toStdString(); }

// Left and right ink edges (in points) of what is brighter than the grid in a band of rows.
std::pair<double, double> inkSpan(const QImage& image, double top, double bottom) {
    const double s = image.devicePixelRatio();
    int left = image.width(), right = -1;
    for (int y = int(top * s); y < int(bottom * s); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 48) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
            }
    return {left / s, right / s};
}

void expectLayout(const QImage& image, const std::string& label) {
    SCOPED_TRACE(label);
    const double s = image.devicePixelRatio();
    EXPECT_EQ(image.size(), QSize(int(640 * s), int(420 * s)));
    EXPECT_EQ(image.dotsPerMeterX(), std::lround(72 * s / 0.0254));
    EXPECT_EQ(image.deviceIndependentSize(), QSizeF(640, 420));
    // Ground between the grid lines; the last lines inside at x = 600 and y = 400.
    EXPECT_EQ(hex(at(image, 20.5, 20.5)), "#0a0a0a");
    EXPECT_EQ(hex(at(image, 580.5, 380.5)), "#0a0a0a");
    EXPECT_GT(qGray(at(image, 600.5, 380.5).rgb()), 0x0a) << hex(at(image, 600.5, 380.5));
    EXPECT_GT(qGray(at(image, 20.5, 400.5).rgb()), 0x0a) << hex(at(image, 20.5, 400.5));
    EXPECT_EQ(hex(at(image, 20.5, 419.5)), "#0a0a0a");  // no line at y = 420
    // The mark: a near-white top-left bracket, the green bottom-right one.
    EXPECT_TRUE(near(at(image, 313.2, 48.2), QColor(0xFA, 0xFA, 0xFA), 12)) << hex(at(image, 313.2, 48.2));
    EXPECT_TRUE(near(at(image, 327.2, 65.8), QColor(0x7D, 0xB3, 0x94), 12)) << hex(at(image, 327.2, 65.8));
    // The slots, and green on the arrow head.
    EXPECT_EQ(hex(at(image, 130.5, 300.5)), "#121212");
    EXPECT_EQ(hex(at(image, 500.5, 300.5)), "#121212");
    EXPECT_TRUE(near(at(image, 367.1, 231.6), QColor(0x7D, 0xB3, 0x94), 40)) << hex(at(image, 367.1, 231.6));
    // Title and subtitle centred across, whatever their typeface.
    for (const auto& [top, bottom] : {std::pair{72.0, 124.0}, std::pair{127.0, 150.0}}) {
        const auto [left, right] = inkSpan(image, top, bottom);
        ASSERT_LT(left, right) << "no text between y " << top << " and " << bottom;
        EXPECT_NEAR(left, 640 - right, 1.0) << "ink from " << left << " to " << right;
    }
}

TEST(DmgBackground, LaysOutAtBothScalesWithTheFallbackFontAndWithFigtree) {
    // The system fallback first: the font database keeps what is registered.
    for (const double scale : {1.0, 2.0}) expectLayout(DmgBackground::image(scale), "fallback font");
    Typeface::registerFonts();
    for (const double scale : {1.0, 2.0}) expectLayout(DmgBackground::image(scale), "Figtree");
    const QImage picture = DmgBackground::image(1);
    EXPECT_EQ(test::compareGolden(picture, "tests/app/gui/golden", "dmg-background", 24, 0.01), "");
    test::compareGolden(DmgBackground::image(2), "tests/app/gui/golden", "dmg-background@2x", 24, 0.01);
}

TEST(DmgBackground, PngCarriesTheResolutionThatImageToolsRead) {
    const QString identify = QStandardPaths::findExecutable("identify");
    ASSERT_FALSE(identify.isEmpty()) << "ImageMagick identify is missing";
    test::TempHome home;
    const std::filesystem::path base = home / "background";
    ASSERT_TRUE(DmgBackground::exportTo(base));
    for (const auto& [suffix, expected] : {std::pair{".png", "640x420 72x72"}, std::pair{"@2x.png", "1280x840 144x144"}}) {
        QProcess tool;
        tool.start(identify, {"-units", "PixelsPerInch", "-format", "%wx%h %[fx:round(resolution.x)]x%[fx:round(resolution.y)]",
                              QString::fromStdString(base.string() + suffix)});
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        EXPECT_EQ(tool.readAllStandardOutput().trimmed().toStdString(), expected) << suffix;
    }
}

}  // namespace
}  // namespace pelmar
