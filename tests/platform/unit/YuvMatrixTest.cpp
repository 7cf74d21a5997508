// Pictures from BT.601 to BT.709, both limited-range yuv420p.
#include "platform/core/YuvMatrix.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace pelmar::test {
namespace {

// In yuv420p one u and one v sample cover 2 × 2 pixels, so a 4 × 2 picture has eight y samples and
// two each of u and v, not counting padding.
struct Picture {
    std::vector<std::uint8_t> y, u, v;
};

// A 4 × 2 picture: two blocks, each of one colour; `stride` pads the rows.
Picture convert(std::array<int, 3> left, std::array<int, 3> right, int stride = 4) {
    // The 0xee filling stays in the padding, so a conversion that ignores the stride picks up a
    // foreign value. With a stride of 7 the second row of y starts at index 7, and indices 4 to 6
    // are padding.
    Picture in{std::vector<std::uint8_t>(std::size_t(2 * stride), 0xee), std::vector<std::uint8_t>(std::size_t(stride), 0xee),
               std::vector<std::uint8_t>(std::size_t(stride), 0xee)};
    // Columns 0 and 1 take the left colour, 2 and 3 the right one, so each chroma sample belongs
    // to a single colour.
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x) in.y[std::size_t(row * stride + x)] = std::uint8_t((x < 2 ? left : right)[0]);
    in.u[0] = std::uint8_t(left[1]);
    in.u[1] = std::uint8_t(right[1]);
    in.v[0] = std::uint8_t(left[2]);
    in.v[1] = std::uint8_t(right[2]);
    Picture out{std::vector<std::uint8_t>(8), std::vector<std::uint8_t>(2), std::vector<std::uint8_t>(2)};
    // The output rows are packed at 4, 2 and 2 bytes whatever the input stride is, so the two
    // sides need separate strides.
    YuvMatrix::bt601ToBt709({in.y.data(), in.u.data(), in.v.data(), stride, stride, stride}, 4, 2,
                               {out.y.data(), out.u.data(), out.v.data(), 4, 2, 2});
    return out;
}

// The same colours written with each matrix (limited range), and as R, G, B.
const struct {
    const char* name;
    std::array<int, 3> bt601, bt709, rgb;
} kColours[] = {
    {"black", {16, 128, 128}, {16, 128, 128}, {0, 0, 0}},
    {"white", {235, 128, 128}, {235, 128, 128}, {255, 255, 255}},
    {"grey", {126, 128, 128}, {126, 128, 128}, {128, 128, 128}},
    {"red", {81, 90, 240}, {63, 102, 240}, {255, 0, 0}},
    {"green", {145, 54, 34}, {173, 42, 26}, {0, 255, 0}},
    {"blue", {41, 240, 110}, {32, 240, 118}, {0, 0, 255}},
    {"yellow", {210, 16, 146}, {219, 16, 138}, {255, 255, 0}},
};

// The tolerance of 2 leaves room for the rounding in the table and in the conversion. Black, white
// and grey have u and v at 128 and the same values in both matrices, while red must move its luma
// from 81 to 63.
TEST(YuvMatrix, EachColourKeepsItsColourUnderTheNewMatrix) {
    for (const auto& c : kColours) {
        const Picture out = convert(c.bt601, {16, 128, 128}, 7);
        for (int i : {0, 1, 4, 5}) EXPECT_NEAR(out.y[std::size_t(i)], c.bt709[0], 2) << c.name;
        EXPECT_NEAR(out.u[0], c.bt709[1], 2) << c.name;
        EXPECT_NEAR(out.v[0], c.bt709[2], 2) << c.name;
        // The neighbouring block keeps its own colour: black.
        for (int i : {2, 3, 6, 7}) EXPECT_EQ(out.y[std::size_t(i)], 16) << c.name;
        EXPECT_EQ(out.u[1], 128) << c.name;
        EXPECT_EQ(out.v[1], 128) << c.name;
    }
}

// Stored in a byte without a clamp, -1 would turn into 255 and 256 into 0, making dark pixels
// bright and bright ones dark.
TEST(YuvMatrix, ValuesOutsideTheRangeClampInsteadOfWrapping) {
    const Picture dark = convert({0, 255, 255}, {255, 0, 0});
    EXPECT_EQ(dark.y[0], 0) << "luma pushed below zero";
    EXPECT_EQ(dark.u[0], 255);
    EXPECT_EQ(dark.v[0], 255);
    EXPECT_EQ(dark.y[2], 255) << "luma pushed above 255";
    EXPECT_EQ(dark.u[1], 0);
    EXPECT_EQ(dark.v[1], 0);
}

// A 4 × 2 picture of two one-colour blocks in BGRA, rows `stride` words
// apart (the padding stays as it was).
std::vector<std::uint32_t> bgra(std::array<int, 3> left, std::array<int, 3> right, YuvMatrix::Matrix matrix,
                                int stride = 4) {
    // Both rows are written out, left, left, right, right and the same again, to fit the strides
    // 4, 2 and 2 passed below.
    const std::uint8_t y[] = {std::uint8_t(left[0]), std::uint8_t(left[0]), std::uint8_t(right[0]),
                              std::uint8_t(right[0]), std::uint8_t(left[0]), std::uint8_t(left[0]),
                              std::uint8_t(right[0]), std::uint8_t(right[0])};
    const std::uint8_t u[] = {std::uint8_t(left[1]), std::uint8_t(right[1])};
    const std::uint8_t v[] = {std::uint8_t(left[2]), std::uint8_t(right[2])};
    std::vector<std::uint32_t> out(std::size_t(2 * stride), 0x12345678u);
    // The function's stride counts 32-bit words, but toBgra takes the output stride in bytes,
    // hence the factor of 4.
    YuvMatrix::toBgra({y, u, v, 4, 2, 2}, 4, 2, matrix, reinterpret_cast<std::uint8_t*>(out.data()),
                      qsizetype(stride) * 4);
    return out;
}

TEST(YuvMatrix, EachColourTurnsIntoItsOpaqueBgraPixels) {
    for (const auto matrix : {YuvMatrix::Matrix::bt601, YuvMatrix::Matrix::bt709}) {
        for (const auto& c : kColours) {
            SCOPED_TRACE(std::string(c.name) + (matrix == YuvMatrix::Matrix::bt709 ? " in BT.709" : " in BT.601"));
            const auto out = bgra(matrix == YuvMatrix::Matrix::bt709 ? c.bt709 : c.bt601, {16, 128, 128}, matrix, 5);
            for (int i : {0, 1, 5, 6}) {
                // The bytes B, G, R, A read as one little-endian word give 0xAARRGGBB, so alpha is
                // on top and blue at the bottom.
                const std::uint32_t p = out[std::size_t(i)];
                EXPECT_EQ(p >> 24, 255u);
                EXPECT_NEAR(int((p >> 16) & 0xff), c.rgb[0], 2);
                EXPECT_NEAR(int((p >> 8) & 0xff), c.rgb[1], 2);
                EXPECT_NEAR(int(p & 0xff), c.rgb[2], 2);
            }
            // With a stride of 5 words the second row starts at index 5, so the right block is at
            // 2, 3, 7 and 8.
            for (int i : {2, 3, 7, 8}) EXPECT_EQ(out[std::size_t(i)], 0xff000000u) << "the black block";
            EXPECT_EQ(out[4], 0x12345678u) << "the padding";
        }
    }
}

TEST(YuvMatrix, BgraRoundsInsteadOfTruncating) {
    // Grey 126 is 128.08 in R, G and B; 125 is 126.92, which truncation makes 126.
    EXPECT_EQ(bgra({125, 128, 128}, {126, 128, 128}, YuvMatrix::Matrix::bt601)[0], 0xff7f7f7fu);
    // Index 2 is the first pixel of the right block. (126 - 16) * 255 / 219 = 128.08 gives 0x80 by
    // rounding and by truncation alike, so it is the 125 block that tells the two apart.
    EXPECT_EQ(bgra({125, 128, 128}, {126, 128, 128}, YuvMatrix::Matrix::bt601)[2], 0xff808080u);
    // Colours outside R'G'B' clamp instead of wrapping: green is -113 in the
    // first block and 373 in the second.
    const auto out = bgra({0, 255, 255}, {255, 0, 0}, YuvMatrix::Matrix::bt709);
    EXPECT_EQ((out[0] >> 8) & 0xff, 0u) << std::hex << out[0];
    EXPECT_EQ((out[2] >> 8) & 0xff, 255u) << std::hex << out[2];
}

}  // namespace
}  // namespace pelmar::test
