/*
 * Compares a picture with its stored golden pixel by pixel and fails the running test when they
 * drift too far apart. The picture is saved to the output folder before any check, so a failing
 * run leaves it there to look at. Both sides become ARGB32 so that their lines can be read as
 * QRgb.
 */
#include "Golden.h"

#include "support/TestSupport.h"

#include <QDir>
#include <cstdlib>
#include <gtest/gtest.h>

namespace pelmar::test {

void expectMatchesGolden(const QImage& image, const QString& name) {
    const QImage actual = image.convertToFormat(QImage::Format_ARGB32);
    actual.save(QString::fromStdString((outputDir() / ("annotate-" + name.toStdString() + ".png")).string()));
    const char* source = std::getenv("PELMAR_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "PELMAR_SOURCE_DIR is not set";
    const QString path = QDir(QString::fromLocal8Bit(source)).filePath("tests/annotate/gui/golden/" + name + ".png");
    // Returns before the golden is loaded, so a first golden can be made this way too.
    if (qEnvironmentVariableIntValue("PELMAR_UPDATE_GOLDENS") == 1) {
        ASSERT_TRUE(actual.save(path)) << path.toStdString();
        return;
    }
    const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(golden.isNull()) << "missing golden " << path.toStdString();
    ASSERT_EQ(actual.size(), golden.size()) << name.toStdString();
    // Pixels off by more than a rounding step; glyph edges may move a little.
    qint64 off = 0, total = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* g = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            const int d = std::max({std::abs(qRed(a[x]) - qRed(g[x])), std::abs(qGreen(a[x]) - qGreen(g[x])),
                                    std::abs(qBlue(a[x]) - qBlue(g[x])), std::abs(qAlpha(a[x]) - qAlpha(g[x]))});
            total += d;
            if (d > 24) ++off;
        }
    }
    const qint64 pixels = qint64(actual.width()) * actual.height();
    // At 400 × 300, 120000 / 200 = 600 pixels may be off; below 800 pixels the floor of 4 applies.
    EXPECT_LE(off, std::max<qint64>(4, pixels / 200)) << name.toStdString() << ": pixels off";
    // Catches a faint change everywhere: all pixels off by 2 pass the count but not the mean.
    EXPECT_LE(double(total) / double(pixels), 1.0) << name.toStdString() << ": mean difference";
}

}  // namespace pelmar::test
