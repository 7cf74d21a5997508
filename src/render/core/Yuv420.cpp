#include "render/core/Yuv420.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pelmar::Yuv420 {

namespace {

// The matrix scaled to 219 luma and 224 chroma steps, in 1/32768ths; the
// chroma ones apply to the sum of two pixels. Each row sums to what keeps
// white at 235 and greys at 128.
constexpr int kShift = 15;
struct Coefficients {
    int yr, yg, yb, ur, ug, ub, vr, vg, vb;
};
constexpr Coefficients kBt709{5983, 20127, 2032, -1649, -5547, 7196, 7196, -6536, -660};  // Kr 0.2126, Kb 0.0722
constexpr Coefficients kBt601{8414, 16520, 3208, -2428, -4768, 7196, 7196, -6026, -1170};  // Kr 0.299, Kb 0.114
constexpr int kRound = 1 << (kShift - 1);

std::uint8_t clamped(int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

int luma(std::uint32_t p, const Coefficients& k) {
    const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    return (k.yr * r + k.yg * g + k.yb * b + (16 << kShift) + kRound) >> kShift;
}

// Chroma of a 2 x 2 block from the sums of its four pixels' channels.
void chroma(int r4, int g4, int b4, std::uint8_t* u, std::uint8_t* v, const Coefficients& k) {
    // The coefficients apply to sums of two: halve the four-pixel sums, keeping the rounding.
    const int r = (r4 + 1) >> 1, g = (g4 + 1) >> 1, b = (b4 + 1) >> 1;
    *u = clamped((k.ur * r + k.ug * g + k.ub * b + (128 << kShift) + kRound) >> kShift);
    *v = clamped((k.vr * r + k.vg * g + k.vb * b + (128 << kShift) + kRound) >> kShift);
}

#ifdef __SSE2__
// Sums adjacent 32-bit lanes of a and of b: [a0+a1, a2+a3, b0+b1, b2+b3].
__m128i pairSums(__m128i a, __m128i b) {
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Four pixels' luma as 32-bit lanes.
__m128i luma4(__m128i px, __m128i coef, __m128i offset) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), coef);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(px, zero), coef);
    return _mm_srai_epi32(_mm_add_epi32(pairSums(lo, hi), offset), kShift);
}
#endif

}  // namespace

void fromBgra(const QImage& image, std::uint8_t* const planes[3], const int strides[3], Matrix matrix) {
    const int width = image.width() & ~1, height = image.height() & ~1;
    const Coefficients& k = matrix == Matrix::bt601 ? kBt601 : kBt709;
#ifdef __SSE2__
    // Lanes hold B, G, R, A of a pixel as 16 bits.
    const __m128i yCoef = _mm_setr_epi16(k.yb, k.yg, k.yr, 0, k.yb, k.yg, k.yr, 0);
    const __m128i uCoef = _mm_setr_epi16(k.ub, k.ug, k.ur, 0, k.ub, k.ug, k.ur, 0);
    const __m128i vCoef = _mm_setr_epi16(k.vb, k.vg, k.vr, 0, k.vb, k.vg, k.vr, 0);
    const __m128i yOffset = _mm_set1_epi32((16 << kShift) + kRound);
    const __m128i cOffset = _mm_set1_epi32((128 << kShift) + kRound);
    const __m128i zero = _mm_setzero_si128();
#endif
    for (int y = 0; y < height; y += 2) {
        const auto* top = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        const auto* bottom = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y + 1));
        std::uint8_t* y0 = planes[0] + std::ptrdiff_t(y) * strides[0];
        std::uint8_t* y1 = y0 + strides[0];
        std::uint8_t* u = planes[1] + std::ptrdiff_t(y / 2) * strides[1];
        std::uint8_t* v = planes[2] + std::ptrdiff_t(y / 2) * strides[2];
        int x = 0;
#ifdef __SSE2__
        for (; x + 8 <= width; x += 8) {
            const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x));
            const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x + 4));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + x));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + x + 4));
            const __m128i yt = _mm_packs_epi32(luma4(t0, yCoef, yOffset), luma4(t1, yCoef, yOffset));
            const __m128i yb = _mm_packs_epi32(luma4(b0, yCoef, yOffset), luma4(b1, yCoef, yOffset));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + x), _mm_packus_epi16(yt, yt));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + x), _mm_packus_epi16(yb, yb));

            // Each 2 x 2 block's channel sums (up to 1020), halved with rounding: sums of two.
            const __m128i one = _mm_set1_epi16(1);
            const auto blocks = [&](__m128i t, __m128i b) {
                const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
                const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
                const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
                return _mm_srli_epi16(_mm_add_epi16(sums, one), 1);
            };
            const __m128i c0 = blocks(t0, b0), c1 = blocks(t1, b1);  // two blocks each
            const __m128i us = _mm_srai_epi32(
                _mm_add_epi32(pairSums(_mm_madd_epi16(c0, uCoef), _mm_madd_epi16(c1, uCoef)), cOffset), kShift);
            const __m128i vs = _mm_srai_epi32(
                _mm_add_epi32(pairSums(_mm_madd_epi16(c0, vCoef), _mm_madd_epi16(c1, vCoef)), cOffset), kShift);
            const __m128i uv = _mm_packus_epi16(_mm_packs_epi32(us, vs), zero);
            const int uvBits = _mm_cvtsi128_si32(uv), vBits = _mm_cvtsi128_si32(_mm_srli_si128(uv, 4));
            std::memcpy(u + x / 2, &uvBits, 4);
            std::memcpy(v + x / 2, &vBits, 4);
        }
#endif
        for (; x < width; x += 2) {
            const std::uint32_t p[4] = {top[x], top[x + 1], bottom[x], bottom[x + 1]};
            y0[x] = clamped(luma(p[0], k));
            y0[x + 1] = clamped(luma(p[1], k));
            y1[x] = clamped(luma(p[2], k));
            y1[x + 1] = clamped(luma(p[3], k));
            int r = 0, g = 0, b = 0;
            for (const std::uint32_t q : p) {
                r += (q >> 16) & 0xff;
                g += (q >> 8) & 0xff;
                b += q & 0xff;
            }
            chroma(r, g, b, u + x / 2, v + x / 2, k);
        }
    }
}

}  // namespace pelmar::Yuv420
