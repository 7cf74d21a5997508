#include "render/core/ScaledCopy.h"

#include <gtest/gtest.h>

namespace pelmar {
namespace {

QImage filled(QSize size, QRgb pixel, QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
    QImage image(size, format);
    image.fill(pixel);
    return image;
}

QImage opaqueMask(QSize size) {
    QImage mask(size, QImage::Format_Alpha8);
    mask.fill(255);
    return mask;
}

TEST(ScaledCopy, SamplesAtFractionalPositions) {
    // Columns 0, 100, 200, 250; read half a pixel to the right at scale 1.
    QImage source(4, 4, QImage::Format_RGB32);
    const int levels[] = {0, 100, 200, 250};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) source.setPixel(x, y, qRgb(levels[x], levels[x], levels[x]));
    const QImage out = ScaledCopy::composed(filled({4, 4}, qRgb(9, 9, 9)), QRectF(0, 0, 4, 4), source,
                                            QRectF(0.5, 0, 4, 4), opaqueMask({4, 4}));
    const int expected[] = {50, 150, 225, 250};  // the last one stays on the edge pixel
    for (int x = 0; x < 4; ++x) EXPECT_EQ(qGreen(out.pixel(x, 2)), expected[x]) << x;
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 255);
}

TEST(ScaledCopy, ShrinkingAveragesFineDetail) {
    // One-pixel checks shrunk three times: a plain sample would land on single pixels.
    QImage checks(600, 300, QImage::Format_RGB32);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) checks.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QImage out = ScaledCopy::composed(filled({200, 100}, 0), QRectF(0, 0, 200, 100), checks,
                                            QRectF(0, 0, 600, 300), opaqueMask({200, 100}));
    for (int y = 10; y < 90; y += 7)
        for (int x = 10; x < 190; x += 7) ASSERT_NEAR(qRed(out.pixel(x, y)), 128, 16) << x << ", " << y;
}

TEST(ScaledCopy, MaskBlendsOverTheBase) {
    QImage mask(4, 1, QImage::Format_Alpha8);
    mask.fill(0);
    mask.scanLine(0)[1] = 128;
    mask.scanLine(0)[2] = 255;
    const QImage out = ScaledCopy::composed(filled({4, 1}, qRgb(0, 0, 200)), QRectF(0, 0, 4, 1),
                                            filled({4, 1}, qRgb(200, 0, 0)), QRectF(0, 0, 4, 1), mask);
    EXPECT_EQ(out.pixel(0, 0), qRgb(0, 0, 200));
    EXPECT_NEAR(qRed(out.pixel(1, 0)), 100, 1);
    EXPECT_NEAR(qBlue(out.pixel(1, 0)), 100, 1);
    EXPECT_EQ(out.pixel(2, 0), qRgb(200, 0, 0));
    EXPECT_EQ(out.pixel(3, 0), qRgb(0, 0, 200));
}

TEST(ScaledCopy, BandStandsInForItsRows) {
    const QImage source = filled({4, 4}, qRgb(10, 10, 10), QImage::Format_RGB32);
    const QImage band = filled({4, 2}, qRgb(250, 250, 250), QImage::Format_RGB32);
    const QImage out = ScaledCopy::composed(filled({4, 4}, 0), QRectF(0, 0, 4, 4), source, QRectF(0, 0, 4, 4),
                                            opaqueMask({4, 4}), band, 1);
    EXPECT_EQ(out.pixel(0, 0), qRgb(10, 10, 10));
    EXPECT_EQ(out.pixel(0, 1), qRgb(250, 250, 250));
    EXPECT_EQ(out.pixel(3, 2), qRgb(250, 250, 250));
    EXPECT_EQ(out.pixel(3, 3), qRgb(10, 10, 10));
}

}  // namespace
}  // namespace pelmar
