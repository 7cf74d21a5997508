#pragma once

#include <QtGlobal>
#include <cstdint>

// Screen pictures (32-bit BGRX, as X11's 24-bit visuals store them) to the
// encoder's BT.709 limited-range yuv420p. Header only, for the recorder's
// media module; chroma is the mean of each 2 × 2 block.
namespace pelmar::ScreenPixels {

struct Planes {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    qsizetype yStride, uStride, vStride;
};

// Fixed point, 16 fractional bits: BT.709's luma and colour differences,
// scaled to the 219 and 224 steps of limited range.
inline constexpr int kYr = 11966, kYg = 40254, kYb = 4064;
inline constexpr int kUr = -6596, kUg = -22188, kUb = 28784;
inline constexpr int kVr = 28784, kVg = -26145, kVb = -2639;

// One pair of rows: `width` and the rows' count are even.
__attribute__((target_clones("avx2", "default"))) inline void convertRows(const std::uint8_t* top,
                                                                         const std::uint8_t* bottom, int width,
                                                                         std::uint8_t* y0, std::uint8_t* y1,
                                                                         std::uint8_t* u, std::uint8_t* v) {
    for (int x = 0; x < width; ++x) {
        const int b0 = top[4 * x], g0 = top[4 * x + 1], r0 = top[4 * x + 2];
        const int b1 = bottom[4 * x], g1 = bottom[4 * x + 1], r1 = bottom[4 * x + 2];
        y0[x] = std::uint8_t(((kYr * r0 + kYg * g0 + kYb * b0 + 32768) >> 16) + 16);
        y1[x] = std::uint8_t(((kYr * r1 + kYg * g1 + kYb * b1 + 32768) >> 16) + 16);
    }
    for (int x = 0; x < width / 2; ++x) {
        const std::uint8_t* a = top + 8 * x;
        const std::uint8_t* c = bottom + 8 * x;
        const int b = a[0] + a[4] + c[0] + c[4];
        const int g = a[1] + a[5] + c[1] + c[5];
        const int r = a[2] + a[6] + c[2] + c[6];
        // The sums are four pixels: two more fractional bits.
        u[x] = std::uint8_t(((kUr * r + kUg * g + kUb * b + (1 << 17)) >> 18) + 128);
        v[x] = std::uint8_t(((kVr * r + kVg * g + kVb * b + (1 << 17)) >> 18) + 128);
    }
}

// A whole picture of even width and height.
inline void toYuv420(const std::uint8_t* bgrx, qsizetype stride, int width, int height, const Planes& out) {
    for (int row = 0; row + 1 < height; row += 2)
        convertRows(bgrx + row * stride, bgrx + (row + 1) * stride, width, out.y + row * out.yStride,
                    out.y + (row + 1) * out.yStride, out.u + (row / 2) * out.uStride, out.v + (row / 2) * out.vStride);
}

}  // namespace pelmar::ScreenPixels
