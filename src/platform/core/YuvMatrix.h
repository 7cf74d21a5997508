#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cstdint>

// Limited-range BT.601 yuv420p (as cameras deliver it, and as untagged video
// is read) to limited-range BT.709 yuv420p of the same size, without going
// through RGB; and limited-range yuv420p to opaque BGRA, rounded, so that a
// picture taken through BGRA and back comes out as the direct change gives
// it, not a step darker. Header only, for the media modules. The change of matrix is
// linear in the colour differences, so each 2 × 2 block's luma moves by one
// offset computed from the block's own chroma sample.
namespace pelmar::YuvMatrix {

struct Planes {
    const std::uint8_t* y;
    const std::uint8_t* u;
    const std::uint8_t* v;
    qsizetype yStride, uStride, vStride;
};

struct OutPlanes {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    qsizetype yStride, uStride, vStride;
};

// Fixed point, 16 fractional bits, of YCbCr(601) → RGB → YCbCr(709) with
// both sides in limited range: Y' = Y + kYu·Cb + kYv·Cr (the luma offset
// already scaled from 224 to 219 steps), Cb' = kUu·Cb + kUv·Cr,
// Cr' = kVu·Cb + kVv·Cr, the colour differences taken about 128.
inline constexpr int kYu = -7573, kYv = -13627;
inline constexpr int kUu = 66758, kUv = 7512;
inline constexpr int kVu = 4918, kVv = 67196;

inline std::uint8_t clamped(int value) { return std::uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

// One pair of luma rows and their chroma row; `width` is even. Chroma first,
// leaving each block's luma offset twice in a row of offsets, then the luma
// rows in straight loops the compiler vectorises.
__attribute__((target_clones("avx2", "default"))) inline void convertRows(
    const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v, int width,
    std::uint8_t* outY0, std::uint8_t* outY1, std::uint8_t* outU, std::uint8_t* outV) {
    constexpr int kChunk = 256;  // chroma samples per pass
    std::int16_t offsets[2 * kChunk];
    for (int first = 0; first < width / 2; first += kChunk) {
        const int count = std::min(kChunk, width / 2 - first);
        for (int x = 0; x < count; ++x) {
            const int cb = u[first + x] - 128, cr = v[first + x] - 128;
            const int offset = (kYu * cb + kYv * cr + 32768) >> 16;
            offsets[2 * x] = std::int16_t(offset);
            offsets[2 * x + 1] = std::int16_t(offset);
            outU[first + x] = clamped(((kUu * cb + kUv * cr + 32768) >> 16) + 128);
            outV[first + x] = clamped(((kVu * cb + kVv * cr + 32768) >> 16) + 128);
        }
        const int at = 2 * first;
        for (int x = 0; x < 2 * count; ++x) outY0[at + x] = clamped(y0[at + x] + offsets[x]);
        for (int x = 0; x < 2 * count; ++x) outY1[at + x] = clamped(y1[at + x] + offsets[x]);
    }
}

// A whole picture of even width and height.
inline void bt601ToBt709(const Planes& in, int width, int height, const OutPlanes& out) {
    for (int row = 0; row + 1 < height; row += 2)
        convertRows(in.y + row * in.yStride, in.y + (row + 1) * in.yStride, in.u + (row / 2) * in.uStride,
                    in.v + (row / 2) * in.vStride, width, out.y + row * out.yStride, out.y + (row + 1) * out.yStride,
                    out.u + (row / 2) * out.uStride, out.v + (row / 2) * out.vStride);
}

enum class Matrix { bt601, bt709 };

// 16.16 fixed point of limited-range Y'CbCr to full-range R'G'B':
// the luma scale, and the colour differences' parts of R, G and B.
struct ToRgb {
    int y, rv, gu, gv, bu;
};

constexpr ToRgb toRgb(double kr, double kb) {
    const double kg = 1 - kr - kb, luma = 255.0 / 219, chroma = 255.0 / 224;
    const auto fixed = [](double value) { return int(value * 65536 + 0.5); };
    return {fixed(luma), fixed(chroma * 2 * (1 - kr)), fixed(chroma * 2 * (1 - kb) * kb / kg),
            fixed(chroma * 2 * (1 - kr) * kr / kg), fixed(chroma * 2 * (1 - kb))};
}

// One pair of pixel rows from their luma rows and chroma row; `width` is
// even. Each block's colour-difference terms first, twice in a row, then the
// pixels in straight loops the compiler vectorises.
__attribute__((target_clones("avx2", "default"))) inline void bgraRows(
    const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u, const std::uint8_t* v, int width,
    std::uint32_t* out0, std::uint32_t* out1, ToRgb k) {
    constexpr int kChunk = 256;  // chroma samples per pass
    std::int32_t rs[2 * kChunk], gs[2 * kChunk], bs[2 * kChunk];
    const int base = 32768 - 16 * k.y;  // rounding, less the luma's foot
    for (int first = 0; first < width / 2; first += kChunk) {
        const int count = std::min(kChunk, width / 2 - first);
        for (int x = 0; x < count; ++x) {
            const int cb = u[first + x] - 128, cr = v[first + x] - 128;
            rs[2 * x] = rs[2 * x + 1] = base + k.rv * cr;
            gs[2 * x] = gs[2 * x + 1] = base - k.gu * cb - k.gv * cr;
            bs[2 * x] = bs[2 * x + 1] = base + k.bu * cb;
        }
        const int at = 2 * first;
        for (int row = 0; row < 2; ++row) {
            const std::uint8_t* y = (row ? y1 : y0) + at;
            std::uint32_t* out = (row ? out1 : out0) + at;
            for (int x = 0; x < 2 * count; ++x) {
                const int luma = y[x] * k.y;
                const int r = std::clamp((luma + rs[x]) >> 16, 0, 255);
                const int g = std::clamp((luma + gs[x]) >> 16, 0, 255);
                const int b = std::clamp((luma + bs[x]) >> 16, 0, 255);
                out[x] = 0xff000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b);
            }
        }
    }
}

// A whole picture of even width and height into 32-bit BGRA words
// (alpha 255) of `stride` bytes a row.
inline void toBgra(const Planes& in, int width, int height, Matrix matrix, std::uint8_t* out, qsizetype stride) {
    static constexpr ToRgb k601 = toRgb(0.299, 0.114), k709 = toRgb(0.2126, 0.0722);
    const ToRgb k = matrix == Matrix::bt709 ? k709 : k601;
    for (int row = 0; row + 1 < height; row += 2)
        bgraRows(in.y + row * in.yStride, in.y + (row + 1) * in.yStride, in.u + (row / 2) * in.uStride,
                 in.v + (row / 2) * in.vStride, width, reinterpret_cast<std::uint32_t*>(out + row * stride),
                 reinterpret_cast<std::uint32_t*>(out + (row + 1) * stride), k);
}

}  // namespace pelmar::YuvMatrix
