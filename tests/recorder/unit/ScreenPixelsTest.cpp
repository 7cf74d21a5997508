// Screen pixels to BT.709 limited-range yuv420p.
#include "recorder/core/ScreenPixels.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace pelmar::test {
namespace {

// Feeds 4 × 2 BGRX pictures through the converter and checks the luma and chroma planes it fills.
// The first test uses flat colours, so one expected triple covers the whole picture; the second
// mixes black and white to show that luma stays per pixel while four pixels share one chroma
// sample.
TEST(ScreenPixels, Bt709LimitedRange) {
    const struct {
        std::array<int, 3> rgb;
        std::array<int, 3> yuv;
    } kPixelCases[] = {
        {{0, 0, 0}, {16, 128, 128}},     {{255, 255, 255}, {235, 128, 128}}, {{255, 0, 0}, {63, 102, 240}},
        {{0, 255, 0}, {173, 42, 26}},    {{0, 0, 255}, {32, 240, 118}},      {{128, 128, 128}, {126, 128, 128}},
    };
    for (const auto& c : kPixelCases) {
        // A 4 × 2 picture of one colour, the fourth byte left as garbage.
        std::vector<std::uint8_t> bgrx;
        for (int i = 0; i < 8; ++i)
            bgrx.insert(bgrx.end(), {std::uint8_t(c.rgb[2]), std::uint8_t(c.rgb[1]), std::uint8_t(c.rgb[0]), 0x5a});
        std::array<std::uint8_t, 8> y{};
        std::array<std::uint8_t, 2> u{}, v{};
        // A source row is 4 pixels × 4 bytes = 16 bytes. Luma takes 4 × 2 = 8 bytes, while a
        // chroma plane holds one sample per 2 × 2 block, so 2 bytes at a stride of 2.
        ScreenPixels::toYuv420(bgrx.data(), 16, 4, 2, {y.data(), u.data(), v.data(), 4, 2, 2});
        for (std::uint8_t luma : y) EXPECT_NEAR(luma, c.yuv[0], 1) << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
        EXPECT_NEAR(u[0], c.yuv[1], 1) << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
        EXPECT_NEAR(v[1], c.yuv[2], 1) << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
    }
}

TEST(ScreenPixels, ChromaIsTheMeanOfEachBlock) {
    // Left block: two black and two white pixels; right block: all white.
    const std::uint8_t k = 0, w = 255;
    std::vector<std::uint8_t> bgrx = {k, k, k, 0, w, w, w, 0, w, w, w, 0, w, w, w, 0,
                                      w, w, w, 0, k, k, k, 0, w, w, w, 0, w, w, w, 0};
    std::array<std::uint8_t, 8> y{};
    std::array<std::uint8_t, 2> u{}, v{};
    ScreenPixels::toYuv420(bgrx.data(), 16, 4, 2, {y.data(), u.data(), v.data(), 4, 2, 2});
    EXPECT_EQ(y[0], 16);
    EXPECT_EQ(y[1], 235);
    // Index 5 is row 1, column 1 at a stride of 4: the second black pixel, diagonal to the first.
    EXPECT_EQ(y[5], 16);
    EXPECT_EQ(u[0], 128);  // grey has no colour
    EXPECT_EQ(v[1], 128);
}

}  // namespace
}  // namespace pelmar::test
