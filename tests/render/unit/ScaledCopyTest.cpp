/*
 * Checks the scaler that draws part of a source into a rectangle of a base through a coverage
 * mask, for whole pictures with composed and for single 8-bit planes with scaledPlane. Small
 * hand-made pictures pin the sampling, averaging, blending and band rules to known values. The
 * parameterised cases feed fixed pseudo-random data through the default loops and through
 * Rows::plain and demand identical results, so the plain loops act as the reference. The remaining
 * plane cases cover filters kept between calls and a source rectangle that misses the source.
 */
#include "render/core/ScaledCopy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelmar {
namespace {

// A new QImage has undefined pixels until it is filled, so the fill is what makes these pictures
// repeatable.
QImage filled(QSize size, QRgb pixel, QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
    QImage image(size, format);
    image.fill(pixel);
    return image;
}

// Coverage 255 everywhere: the scaled source replaces the base completely, and the expected values
// need no blending.
QImage opaqueMask(QSize size) {
    QImage mask(size, QImage::Format_Alpha8);
    mask.fill(255);
    return mask;
}

TEST(ScaledCopy, SamplesAtFractionalPositions) {
    // Columns 0, 100, 200, 250; read half a pixel to the right at scale 1.
    QImage source(4, 4, QImage::Format_RGB32);
    // Uneven steps, so that reading a wrong neighbour gives a different number: halfway between
    // the columns lie 50, 150 and 225.
    const int levels[] = {0, 100, 200, 250};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) source.setPixel(x, y, qRgb(levels[x], levels[x], levels[x]));
    // The arguments are the base, the target rectangle in it, the source, the source rectangle and
    // a mask as large as the base. The base's grey 9 would show in the result if the mask were not
    // applied fully.
    const QImage out = ScaledCopy::composed(filled({4, 4}, qRgb(9, 9, 9)), QRectF(0, 0, 4, 4), source,
                                            QRectF(0.5, 0, 4, 4), opaqueMask({4, 4}));
    const int expected[] = {50, 150, 225, 250};  // the last one stays on the edge pixel
    for (int x = 0; x < 4; ++x) EXPECT_EQ(qGreen(out.pixel(x, 2)), expected[x]) << x;
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 255);
}

TEST(ScaledCopy, ShrinkingAveragesFineDetail) {
    // One-pixel checks shrunk three times: a plain sample would land on single pixels.
    QImage checks(600, 300, QImage::Format_RGB32);
    // Each output pixel covers 3 x 3 checks, five of one colour and four of the other. An even
    // average gives 142 or 113, both within 16 of 128, while a single sample would give 0 or 255.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) checks.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QImage out = ScaledCopy::composed(filled({200, 100}, 0), QRectF(0, 0, 200, 100), checks,
                                            QRectF(0, 0, 600, 300), opaqueMask({200, 100}));
    // The step of 7 is odd, so pixels of both parities are visited. The margin of 10 keeps the
    // filter away from the edges, where it has fewer real neighbours.
    for (int y = 10; y < 90; y += 7)
        for (int x = 10; x < 190; x += 7) ASSERT_NEAR(qRed(out.pixel(x, y)), 128, 16) << x << ", " << y;
}

TEST(ScaledCopy, MaskBlendsOverTheBase) {
    QImage mask(4, 1, QImage::Format_Alpha8);
    mask.fill(0);
    // 128 / 255 is 0.502, so the middle pixel gets 100.4 red and 99.6 blue; the tolerance of 1
    // leaves the rounding open. Coverage 0 and 255 must be exact.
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
    // The band replaces source rows 1 and 2, counted from the given first row. At scale 1 no
    // output row mixes two source rows, so the change at its borders is sharp.
    const QImage out = ScaledCopy::composed(filled({4, 4}, 0), QRectF(0, 0, 4, 4), source, QRectF(0, 0, 4, 4),
                                            opaqueMask({4, 4}), band, 1);
    EXPECT_EQ(out.pixel(0, 0), qRgb(10, 10, 10));
    EXPECT_EQ(out.pixel(0, 1), qRgb(250, 250, 250));
    EXPECT_EQ(out.pixel(3, 2), qRgb(250, 250, 250));
    EXPECT_EQ(out.pixel(3, 3), qRgb(10, 10, 10));
}

// One scaling job: the part "from" of a source of the given size is drawn into the rectangle "to"
// of an output of size "out". Both rectangles may have fractional edges, which give the filters
// uneven weights.
struct PlaneCase {
    const char* name;
    QSize source;
    QRectF from;
    QSize out;
    QRectF to;
};

// The ratio of the two widths decides how many source samples an output sample needs: 150 / 240 =
// 0.625 when enlarging, 2 at half size and 4 in the last row. The targets leave columns free on
// both sides, so rows also start and end inside the output.
const PlaneCase kPlaneCases[] = {
    {"shrunk a little, as the backdrop's padding does", {300, 170}, {0, 0, 300, 170}, {280, 170}, {19.5, 10.25, 233.4, 131.3}},
    {"zoomed in twice", {300, 170}, {75.5, 40.25, 150, 85}, {280, 170}, {20, 12, 240, 136}},
    {"half the size (two taps)", {320, 180}, {0, 0, 320, 180}, {170, 100}, {5, 5, 160, 90}},
    {"odd widths leave a tail", {97, 61}, {0.5, 0, 96, 61}, {90, 61}, {3.5, 0, 77, 61}},
    {"shrunk four times (wider than the vector path)", {400, 100}, {0, 0, 400, 100}, {110, 40}, {5, 5, 100, 25}},
};

// Holds no state of its own; it gives both tests below the same list of cases through GetParam.
class ScaledPlaneRows : public ::testing::TestWithParam<PlaneCase> {};

// The vector loop across a row gives the plain loop's samples to the bit,
// under a mask with clear, partly and fully covered samples.
TEST_P(ScaledPlaneRows, VectorLoopMatchesThePlainOne) {
    const PlaneCase& c = GetParam();
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        // A linear congruential step that wraps at 32 bits. With the fixed seed every run sees the
        // same data, so a failure can be repeated. The top byte is taken because the low bits of
        // such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        return std::uint8_t(seed >> 24);
    };
    std::vector<std::uint8_t> source(std::size_t(c.source.width()) * std::size_t(c.source.height()));
    for (std::uint8_t& v : source) v = next();
    std::vector<std::uint8_t> mask(std::size_t(c.out.width()) * std::size_t(c.out.height()));
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const std::uint8_t r = next();
        // Values below 40 become clear, 40 to 119 stay as partial coverage and the rest become
        // full, so the three kinds mix within a row and a vector step has to handle them side by
        // side.
        mask[i] = r < 40 ? 0 : r < 120 ? r : 255;
    }
    std::vector<std::uint8_t> base(mask.size());
    for (std::uint8_t& v : base) v = next();

    // Both outputs start from the same bytes, since partial coverage blends with what is already
    // there.
    std::vector<std::uint8_t> fast = base, plain = base;
    // The plane only points at the samples, so the vector must outlive it and must not be resized
    // meanwhile. Rows follow each other without padding, hence the stride equals the width.
    const ScaledCopy::Plane plane{source.data(), c.source.width(), c.source};
    ASSERT_TRUE(ScaledCopy::scaledPlane(fast.data(), c.out.width(), c.out, c.to, plane, c.from, mask.data(),
                                        c.out.width()));
    ASSERT_TRUE(ScaledCopy::scaledPlane(plain.data(), c.out.width(), c.out, c.to, plane, c.from, mask.data(),
                                        c.out.width(), ScaledCopy::Rows::plain));
    // The casts make a failure print numbers rather than characters. The index splits into column
    // and row because the stride is the width.
    for (std::size_t i = 0; i < fast.size(); ++i)
        ASSERT_EQ(int(fast[i]), int(plain[i])) << "sample " << i % std::size_t(c.out.width()) << ", "
                                               << i / std::size_t(c.out.width()) << " (mask " << int(mask[i]) << ")";
    // Nothing under a clear mask was touched.
    for (std::size_t i = 0; i < fast.size(); ++i) {
        if (mask[i] != 0) continue;
        ASSERT_EQ(fast[i], base[i]) << i;
    }
}

// The same for whole pictures: the vector loops down the rows (eight
// pixels at a time where the processor can) and across them give the
// plain loops' pixels, translucent ones and the mask's blend included.
TEST_P(ScaledPlaneRows, PictureVectorLoopsMatchThePlainOnes) {
    const PlaneCase& c = GetParam();
    std::uint32_t seed = 777;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // Keeps 24 bits, enough for three bytes per call.
        return seed >> 8;
    };
    QImage source(c.source, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            const std::uint32_t r = next();
            // One draw supplies alpha, red and green, and blue takes a second. Scaling by a / 255
            // keeps the channel within alpha: 200 at alpha 128 becomes 100. Values above alpha
            // would not be valid premultiplied pixels.
            const int a = r & 0xff;  // premultiplied: no channel above alpha
            source.setPixel(x, y,
                            qRgba(int((r >> 8) & 0xff) * a / 255, int((r >> 16) & 0xff) * a / 255,
                                  int(next() & 0xff) * a / 255, a));
        }
    QImage base(c.out, QImage::Format_ARGB32_Premultiplied), mask(c.out, QImage::Format_Alpha8);
    for (int y = 0; y < c.out.height(); ++y)
        for (int x = 0; x < c.out.width(); ++x) {
            base.setPixel(x, y, qRgb(int(next() & 0xff), int(next() & 0xff), int(next() & 0xff)));
            const int m = int(next() & 0xff);
            mask.scanLine(y)[x] = uchar(m < 40 ? 0 : m < 120 ? m : 255);
        }
    // The same base goes into both calls and the result is a separate picture, so the first run
    // cannot influence the second.
    const QImage fast = ScaledCopy::composed(base, c.to, source, c.from, mask);
    // The empty band, 0 and nullptr only fill the places before the last argument, which selects
    // the plain loops.
    const QImage plain =
        ScaledCopy::composed(base, c.to, source, c.from, mask, {}, 0, nullptr, ScaledCopy::Rows::plain);
    ASSERT_EQ(fast.size(), c.out);
    for (int y = 0; y < c.out.height(); ++y)
        for (int x = 0; x < c.out.width(); ++x)
            ASSERT_EQ(fast.pixel(x, y), plain.pixel(x, y)) << "pixel " << x << ", " << y;
}

// The cases are named by index because GoogleTest allows only letters, digits and underscores in
// these names, and the descriptions contain spaces and brackets.
INSTANTIATE_TEST_SUITE_P(Cases, ScaledPlaneRows, ::testing::ValuesIn(kPlaneCases),
                         [](const ::testing::TestParamInfo<PlaneCase>& info) { return std::to_string(info.index); });

// Each thread keeps the filters of the last few spans it drew: a zoom's
// steps, more of them than are kept, drawn again in the other order give
// the same samples as the first time, and steps a hundredth of a pixel
// apart differ.
TEST(ScaledCopy, PlaneFiltersKeptBetweenCallsMatchFreshOnes) {
    const QSize sourceSize(160, 90), outSize(150, 100);
    std::vector<std::uint8_t> source(std::size_t(sourceSize.width() * sourceSize.height()));
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::uint8_t((i * 7919) >> 3);
    const std::vector<std::uint8_t> mask(std::size_t(outSize.width() * outSize.height()), 255);
    const ScaledCopy::Plane plane{source.data(), sourceSize.width(), sourceSize};
    // Draws one step of the zoom into a fresh, zeroed output, so equal results cannot come from
    // samples left by an earlier call.
    const auto draw = [&](int step) {
        std::vector<std::uint8_t> out(mask.size(), 0);
        const double zoom = 1 + step * 0.01;
        // The source point (40, 20) keeps its horizontal place at a quarter of the width while the
        // rectangle shrinks. Step 1 starts at 0.396 and is 158.4 wide, so the filters differ from
        // those of step 0.
        const QRectF from(40 - 40 / zoom, 20 - 20 / zoom, 160 / zoom, 90 / zoom);
        EXPECT_TRUE(ScaledCopy::scaledPlane(out.data(), outSize.width(), outSize, QRectF(5, 5, 140, 78.75), plane,
                                            from, mask.data(), outSize.width()));
        return out;
    };
    constexpr int kSteps = 20;
    std::vector<std::vector<std::uint8_t>> first;
    for (int step = 0; step < kSteps; ++step) first.push_back(draw(step));
    // Going backwards, the first steps can meet filters still kept, and later ones must be rebuilt
    // after being displaced. Both routes have to give the same samples.
    for (int step = kSteps - 1; step >= 0; --step) ASSERT_EQ(draw(step), first[std::size_t(step)]) << step;
    // Guards the comparison above: if neighbouring steps wrongly shared a filter, forward and
    // backward runs could still agree.
    EXPECT_NE(first[1], first[2]);
}

TEST(ScaledCopy, PlaneWithNothingToShowDrawsNothing) {
    std::vector<std::uint8_t> source(16, 200), out(16, 7), mask(16, 255);
    const ScaledCopy::Plane plane{source.data(), 4, {4, 4}};
    // The source rectangle starts at 10 in a plane only 4 wide, so nothing overlaps. The call
    // reports false and leaves the output's 7s alone, despite the full mask.
    EXPECT_FALSE(ScaledCopy::scaledPlane(out.data(), 4, {4, 4}, QRectF(0, 0, 4, 4), plane, QRectF(10, 10, 4, 4),
                                         mask.data(), 4));
    EXPECT_EQ(out, std::vector<std::uint8_t>(16, 7));
}

}  // namespace
}  // namespace pelmar
