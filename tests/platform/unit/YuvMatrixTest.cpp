// Pictures from BT.601 to BT.709, both limited-range yuv420p.
#include "platform/core/YuvMatrix.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace pelmar::test {
namespace {

struct Picture {
    std::vector<std::uint8_t> y, u, v;
};

// A 4 × 2 picture: two blocks, each of one colour; `stride` pads the rows.
Picture convert(std::array<int, 3> left, std::array<int, 3> right, int stride = 4) {
    Picture in{std::vector<std::uint8_t>(std::size_t(2 * stride), 0xee), std::vector<std::uint8_t>(std::size_t(stride), 0xee),
               std::vector<std::uint8_t>(std::size_t(stride), 0xee)};
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x) in.y[std::size_t(row * stride + x)] = std::uint8_t((x < 2 ? left : right)[0]);
    in.u[0] = std::uint8_t(left[1]);
    in.u[1] = std::uint8_t(right[1]);
    in.v[0] = std::uint8_t(left[2]);
    in.v[1] = std::uint8_t(right[2]);
    Picture out{std::vector<std::uint8_t>(8), std::vector<std::uint8_t>(2), std::vector<std::uint8_t>(2)};
    YuvMatrix::bt601ToBt709({in.y.data(), in.u.data(), in.v.data(), stride, stride, stride}, 4, 2,
                               {out.y.data(), out.u.data(), out.v.data(), 4, 2, 2});
    return out;
}

TEST(YuvMatrix, EachColourKeepsItsColourUnderTheNewMatrix) {
    // The same colours written with each matrix (limited range).
    const struct {
        const char* name;
        std::array<int, 3> bt601, bt709;
    } kColours[] = {
        {"black", {16, 128, 128}, {16, 128, 128}},   {"white", {235, 128, 128}, {235, 128, 128}},
        {"grey", {126, 128, 128}, {126, 128, 128}},  {"red", {81, 90, 240}, {63, 102, 240}},
        {"green", {145, 54, 34}, {173, 42, 26}},     {"blue", {41, 240, 110}, {32, 240, 118}},
        {"yellow", {210, 16, 146}, {219, 16, 138}},
    };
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

TEST(YuvMatrix, ValuesOutsideTheRangeClampInsteadOfWrapping) {
    const Picture dark = convert({0, 255, 255}, {255, 0, 0});
    EXPECT_EQ(dark.y[0], 0) << "luma pushed below zero";
    EXPECT_EQ(dark.u[0], 255);
    EXPECT_EQ(dark.v[0], 255);
    EXPECT_EQ(dark.y[2], 255) << "luma pushed above 255";
    EXPECT_EQ(dark.u[1], 0);
    EXPECT_EQ(dark.v[1], 0);
}

}  // namespace
}  // namespace pelmar::test
