/*
 * Checks the BGRA to planar 4:2:0 conversion against known values. Both tests convert a QImage
 * into tightly packed buffers and read the samples back by index. Flat colours must match
 * hand-listed numbers exactly in both matrices, while a varying picture is compared with a
 * floating-point BT.709 reference and may differ by one.
 */
#include "render/core/Yuv420.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pelmar {
namespace {

struct Planes {
    // Width and height must be even, or the chroma planes come out short. For 22x6, u holds 22 / 2
    // * 6 / 2 = 33 samples, 11 by 3. v takes its size from u, so u must stay declared before it.
    explicit Planes(QSize size)
        : width(size.width()), y(std::size_t(size.width() * size.height()), 0),
          u(std::size_t(size.width() / 2 * size.height() / 2), 0), v(u.size(), 0) {}
    void convert(const QImage& image, Yuv420::Matrix matrix = Yuv420::Matrix::bt709) {
        std::uint8_t* const planes[3] = {y.data(), u.data(), v.data()};
        const int strides[3] = {width, width / 2, width / 2};
        Yuv420::fromBgra(image, planes, strides, matrix);
    }
    int width;
    std::vector<std::uint8_t> y, u, v;
};

// Limited-range BT.709 of one colour, rounded.
struct Yuv {
    int y, u, v;
};
// The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring both colour differences to
// ±127.5 before 224 / 255 scales them to ±112. Pure red has luma 54.2, giving y 62.6, u 102.3 and
// v 240, rounded to 63, 102, 240.
Yuv bt709(QRgb c) {
    const double r = qRed(c), g = qGreen(c), b = qBlue(c);
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {int(std::lround(16 + luma * 219 / 255)), int(std::lround(128 + (b - luma) / 1.8556 * 224 / 255)),
            int(std::lround(128 + (r - luma) / 1.5748 * 224 / 255))};
}

TEST(Yuv420, PlainColoursTakeTheirLimitedRangeValuesInEitherMatrix) {
    // Hides the bt709() function within this test; the expected values are literals, so a mistake
    // in that helper cannot pass unnoticed here.
    constexpr auto bt709 = Yuv420::Matrix::bt709, bt601 = Yuv420::Matrix::bt601;
    const struct {
        QRgb colour;
        Yuv expected;
        Yuv420::Matrix matrix = Yuv420::Matrix::bt709;
    } cases[] = {
        {qRgb(255, 255, 255), {235, 128, 128}, bt709}, {qRgb(0, 0, 0), {16, 128, 128}, bt709},
        {qRgb(255, 0, 0), {63, 102, 240}, bt709},      {qRgb(0, 255, 0), {173, 42, 26}, bt709},
        {qRgb(0, 0, 255), {32, 240, 118}, bt709},      {qRgb(128, 128, 128), {126, 128, 128}, bt709},
        {qRgb(255, 255, 255), {235, 128, 128}, bt601}, {qRgb(0, 0, 0), {16, 128, 128}, bt601},
        {qRgb(255, 0, 0), {81, 90, 240}, bt601},       {qRgb(0, 255, 0), {145, 54, 34}, bt601},
        {qRgb(0, 0, 255), {41, 240, 110}, bt601},      {qRgb(128, 128, 128), {126, 128, 128}, bt601},
    };
    for (const auto& c : cases) {
        // 18 wide: the 8-pixel steps and the pixels left over after them.
        QImage image(18, 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(c.colour);
        Planes planes(image.size());
        planes.convert(image, c.matrix);
        for (const std::uint8_t y : planes.y) EXPECT_EQ(y, c.expected.y) << std::hex << c.colour;
        for (const std::uint8_t u : planes.u) EXPECT_EQ(u, c.expected.u) << std::hex << c.colour;
        for (const std::uint8_t v : planes.v) EXPECT_EQ(v, c.expected.v) << std::hex << c.colour;
    }
}

TEST(Yuv420, EveryPixelHasItsLumaAndEveryBlockTheChromaOfItsMean) {
    QImage image(22, 6, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * 13 + y * 71) % 256, (x * 89 + y * 5) % 256));
    // Uses the default matrix, which has to stay BT.709 to agree with the reference.
    Planes planes(image.size());
    planes.convert(image);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            EXPECT_NEAR(planes.y[std::size_t(y * 22 + x)], bt709(image.pixel(x, y)).y, 1) << x << "," << y;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            // Sums fit an int, and adding 2 rounds the division by 4 to nearest. The first block's
            // reds 0, 37, 11 and 48 sum to 96, so the mean is 24.
            int r = 0, g = 0, b = 0;
            for (const QRgb p : {image.pixel(x, y), image.pixel(x + 1, y), image.pixel(x, y + 1), image.pixel(x + 1, y + 1)}) {
                r += qRed(p), g += qGreen(p), b += qBlue(p);
            }
            const Yuv mean = bt709(qRgb((r + 2) / 4, (g + 2) / 4, (b + 2) / 4));
            // 11 is the chroma stride, half of 22: the block at x 4, y 2 is sample 11 + 2 = 13.
            const std::size_t at = std::size_t(y / 2 * 11 + x / 2);
            EXPECT_NEAR(planes.u[at], mean.u, 1) << x << "," << y;
            EXPECT_NEAR(planes.v[at], mean.v, 1) << x << "," << y;
        }
}

}  // namespace
}  // namespace pelmar
