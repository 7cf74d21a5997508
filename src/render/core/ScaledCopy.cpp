#include "render/core/ScaledCopy.h"

#include "render/core/ImagePool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace pelmar::ScaledCopy {

namespace {

// Weights are in 256ths: a byte times a weight fits 16 bits, and so does a
// weighted sum of bytes.
constexpr std::uint32_t kOne = 256;
// Filters at most this wide take the vector path across a row.
constexpr int kVectorTaps = 8;

// For each output pixel along one axis: the run of consecutive source pixels
// it draws on and their weights (summing to kOne).
struct Taps {
    std::vector<int> first;  // first source pixel of each output pixel's run
    std::vector<int> count;
    std::vector<std::uint16_t> weight;  // `widest` per output pixel, unused ones 0
    int widest = 1;
    // For the vector path across a row: each output pixel's weights padded
    // to `lanesPer` taps (4 or 8), each repeated for the four channels.
    std::vector<std::uint16_t> lanes;
    int lanesPer = 0;
    // For the vector path across a plane's row (at most four taps): four a
    // pixel, the unused ones 0.
    std::vector<std::int16_t> four;
};

// Output pixels [outFirst, outEnd) of the span `to` (start, length) sample
// the span `from` of the source, whose usable pixels are [low, high]: a tent
// of radius max(1, shrink) around each output pixel's centre.
struct TapsKey {
    int outFirst, outEnd;
    double toStart, toLength, fromStart, fromLength;
    int low, high;
    bool operator==(const TapsKey&) const = default;
};

Taps makeTaps(const TapsKey& key) {
    const double ratio = key.fromLength / key.toLength;
    const double radius = std::max(1.0, ratio);
    Taps t;
    const std::size_t outputs = std::size_t(std::max(0, key.outEnd - key.outFirst));
    t.first.reserve(outputs);
    t.count.reserve(outputs);
    // Every output pixel's weights, one after another (`count` each).
    std::vector<double> weights;
    for (int o = key.outFirst; o < key.outEnd; ++o) {
        const double u = key.fromStart + (o + 0.5 - key.toStart) * ratio;
        const int a = int(std::ceil(u - radius - 0.5)), b = int(std::floor(u + radius - 0.5));
        const std::size_t start = weights.size();
        int first = -1;
        double sum = 0;
        for (int i = a; i <= b; ++i) {
            const double weight = 1 - std::abs(i + 0.5 - u) / radius;
            if (weight <= 0) continue;
            // Pixels beyond the edge count as the edge pixel.
            const int at = std::clamp(i, key.low, key.high);
            if (first < 0) first = at;
            if (std::size_t(at - first) == weights.size() - start) weights.push_back(0);
            weights[start + std::size_t(at - first)] += weight;
            sum += weight;
        }
        if (weights.size() == start) {  // an output pixel beyond the source's reach: its nearest pixel
            first = std::clamp(int(std::floor(u)), key.low, key.high);
            weights.push_back(sum = 1);
        }
        for (std::size_t k = start; k < weights.size(); ++k) weights[k] /= sum;
        const int count = int(weights.size() - start);
        t.first.push_back(first);
        t.count.push_back(count);
        t.widest = std::max(t.widest, count);
    }
    t.weight.reserve(outputs * std::size_t(t.widest));
    std::size_t at = 0;
    for (std::size_t o = 0; o < outputs; ++o) {
        // Rounded running totals: the weights sum to exactly kOne, none negative.
        double running = 0;
        long done = 0;
        for (int k = 0; k < t.widest; ++k) {
            if (k < t.count[o]) running += weights[at + std::size_t(k)];
            const long upTo = std::lround(std::min(running, 1.0) * kOne);
            t.weight.push_back(std::uint16_t(upTo - done));
            done = upTo;
        }
        at += std::size_t(t.count[o]);
    }
    if (t.widest <= kVectorTaps) {
        t.lanesPer = t.widest <= 4 ? 4 : 8;
        t.lanes.assign(outputs * std::size_t(t.lanesPer) * 4, 0);
        for (std::size_t o = 0; o < outputs; ++o)
            for (int k = 0; k < t.widest; ++k)
                std::fill_n(&t.lanes[(o * std::size_t(t.lanesPer) + std::size_t(k)) * 4], 4,
                            t.weight[o * std::size_t(t.widest) + std::size_t(k)]);
    }
    if (t.widest <= 4) {
        t.four.assign(outputs * 4, 0);
        for (std::size_t o = 0; o < outputs; ++o)
            for (std::size_t k = 0; k < std::size_t(t.widest); ++k)
                t.four[o * 4 + k] = std::int16_t(t.weight[o * std::size_t(t.widest) + k]);
    }
    return t;
}

// The same spans come back frame after frame (every frame of a still
// stretch, and each chroma plane after the other), so each thread keeps its
// last few filters instead of working them out again.
std::shared_ptr<const Taps> taps(int outFirst, int outEnd, double toStart, double toLength, double fromStart,
                                 double fromLength, int low, int high) {
    constexpr std::size_t kKept = 8;
    struct Kept {
        TapsKey key;
        std::shared_ptr<const Taps> taps;
    };
    thread_local std::array<Kept, kKept> kept{};
    thread_local std::size_t next = 0;
    const TapsKey key{outFirst, outEnd, toStart, toLength, fromStart, fromLength, low, high};
    for (const Kept& k : kept)
        if (k.taps && k.key == key) return k.taps;
    auto made = std::make_shared<const Taps>(makeTaps(key));
    kept[next] = Kept{key, made};
    next = (next + 1) % kKept;
    return made;
}

// Weighted sum of premultiplied pixels, two channels per 32-bit half.
struct Sum {
    std::uint32_t rb = 0, ag = 0;
    void add(std::uint32_t p, std::uint32_t w) {
        rb += (p & 0x00ff00ff) * w;
        ag += ((p >> 8) & 0x00ff00ff) * w;
    }
    std::uint32_t pixel() const {
        return (((rb + 0x00800080) >> 8) & 0x00ff00ff) | ((ag + 0x00800080) & 0xff00ff00);
    }
};

// `over` weighted by w (0...256) on `under`.
std::uint32_t mix(std::uint32_t over, std::uint32_t under, std::uint32_t w) {
    Sum s;
    s.add(over, w);
    s.add(under, kOne - w);
    return s.pixel();
}

#ifdef __SSE2__
// down() eight pixels at a time where the processor has AVX2: the same sums
// in the same 16-bit lanes, so the same result to the bit. Returns the
// pixels done. Most of a shrinking copy's time is spent here.
__attribute__((target("avx2"))) int downEight(std::uint32_t* line, const std::uint32_t* const* rows,
                                              const std::uint16_t* weight, int taps, int n) {
    const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(128);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256i lo = zero, hi = zero;
        for (int k = 0; k < taps; ++k) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
            const __m256i w = _mm256_set1_epi16(short(weight[k]));
            lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(_mm256_unpacklo_epi8(p, zero), w));
            hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(_mm256_unpackhi_epi8(p, zero), w));
        }
        lo = _mm256_srli_epi16(_mm256_add_epi16(lo, half), 8);
        hi = _mm256_srli_epi16(_mm256_add_epi16(hi, half), 8);
        // Unpacking and packing both work within each 128-bit half: the pixels keep their order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), _mm256_packus_epi16(lo, hi));
    }
    return x;
}
#endif

// line[x] = sum of rows[k][x] x weight[k], for x in [0, n).
void down(std::uint32_t* line, const std::uint32_t* const* rows, const std::uint16_t* weight, int taps, int n,
          bool vector) {
    int x = 0;
#ifdef __SSE2__
    static const bool eight = __builtin_cpu_supports("avx2");
    if (vector && eight) x = downEight(line, rows, weight, taps, n);
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
    for (; vector && x + 4 <= n; x += 4) {
        __m128i lo = zero, hi = zero;
        for (int k = 0; k < taps; ++k) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
            const __m128i w = _mm_set1_epi16(short(weight[k]));
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), w));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), w));
        }
        lo = _mm_srli_epi16(_mm_add_epi16(lo, half), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, half), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < n; ++x) {
        Sum s;
        for (int k = 0; k < taps; ++k) s.add(rows[k][x], weight[k]);
        line[x] = s.pixel();
    }
}

// Across one line: out[c] for the output columns [left, right) of `xs`.
// `line` holds the source columns from `origin` on, with kVectorTaps pixels
// to spare at its end.
void across(std::uint32_t* out, const std::uint32_t* line, int origin, const Taps& xs, int left, int right,
            bool vector) {
    int c = left;
#ifdef __SSE2__
    if (vector && xs.lanesPer) {
        const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
        const auto weights = [&](int c, int k) {  // taps k and k + 1 of column c
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                &xs.lanes[(std::size_t(c) * std::size_t(xs.lanesPer) + std::size_t(k)) * 4]));
        };
        for (; c < right; ++c) {
            const std::uint32_t* p = line + (xs.first[std::size_t(c)] - origin);
            __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i sum = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), weights(c, 0)),
                                        _mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), weights(c, 2)));
            if (xs.lanesPer == 8) {
                pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), weights(c, 4)));
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), weights(c, 6)));
            }
            sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
            sum = _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
            out[c] = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, zero)));
        }
    }
#endif
    for (; c < right; ++c) {
        Sum s;
        const std::uint32_t* p = line + (xs.first[std::size_t(c)] - origin);
        const std::uint16_t* w = &xs.weight[std::size_t(c) * std::size_t(xs.widest)];
        for (int k = 0; k < xs.count[std::size_t(c)]; ++k) s.add(p[k], w[k]);
        out[c] = s.pixel();
    }
}

}  // namespace

QImage composed(const QImage& base, const QRectF& to, const QImage& source, const QRectF& from, const QImage& mask,
                const QImage& band, int bandTop, const ImagePool* pool, Rows rowLoops) {
    const QRect area = to.toAlignedRect() & base.rect();
    const QRect pixels = from.toAlignedRect() & source.rect();
    if (area.isEmpty() || pixels.isEmpty() || !(to.width() > 0 && to.height() > 0) || mask.size() != base.size() ||
        base.format() != QImage::Format_ARGB32_Premultiplied)
        return base.copy();
    // Every pixel is written below.
    QImage out = pool ? pool->take(base.size(), QImage::Format_ARGB32_Premultiplied)
                      : QImage(base.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return out;

    const auto xTaps = taps(area.left(), area.right() + 1, to.x(), to.width(), from.x(), from.width(),
                            pixels.left(), pixels.right());
    const auto yTaps = taps(area.top(), area.bottom() + 1, to.y(), to.height(), from.y(), from.height(),
                            pixels.top(), pixels.bottom());
    const Taps &xs = *xTaps, &ys = *yTaps;
    const bool opaque = source.format() == QImage::Format_RGB32;  // its alpha byte is not to be trusted
    const bool banded = !band.isNull() && band.width() == source.width() && band.format() == source.format();
    const auto sourceRow = [&](int y) {
        const bool inBand = banded && y >= bandTop && y - bandTop < band.height();
        const uchar* row = inBand ? band.constScanLine(y - bandTop) : source.constScanLine(y);
        return reinterpret_cast<const std::uint32_t*>(row);
    };
    const int width = area.width(), span = pixels.width();
    std::vector<std::uint32_t> line(static_cast<std::size_t>(span + kVectorTaps)), row(static_cast<std::size_t>(width));
    std::vector<const std::uint32_t*> rows(std::size_t(ys.widest));
    const std::size_t rowBytes = std::size_t(base.width()) * 4;

    for (int y = 0; y < base.height(); ++y) {
        const auto* under = reinterpret_cast<const std::uint32_t*>(base.constScanLine(y));
        auto* target = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        int left = 0, right = 0;
        if (y >= area.top() && y <= area.bottom()) {
            const uchar* m = mask.constScanLine(y) + area.left();
            right = width;
            while (left < right && m[left] == 0) ++left;
            while (right > left && m[right - 1] == 0) --right;
        }
        if (left == right) {
            std::memcpy(target, under, rowBytes);
            continue;
        }
        std::memcpy(target, under, std::size_t(area.left() + left) * 4);
        std::memcpy(target + area.left() + right, under + area.left() + right,
                    std::size_t(base.width() - area.left() - right) * 4);

        // Down the source rows, then across the line they make.
        const std::size_t r = std::size_t(y - area.top());
        const int count = ys.count[r];
        for (int k = 0; k < count; ++k)
            rows[std::size_t(k)] = sourceRow(ys.first[r] + k) + pixels.left();
        const bool vector = rowLoops == Rows::fastest;
        down(line.data(), rows.data(), &ys.weight[r * std::size_t(ys.widest)], count, span, vector);
        across(row.data(), line.data(), pixels.left(), xs, left, right, vector);

        const uchar* m = mask.constScanLine(y) + area.left();
        std::uint32_t* t = target + area.left();
        const std::uint32_t* u = under + area.left();
        const std::uint32_t alpha = opaque ? 0xff000000 : 0;
        for (int c = left; c < right; ++c) {
            const std::uint32_t a = m[c], p = row[std::size_t(c)] | alpha;
            t[c] = a == 255 ? p : mix(p, u[c], a + (a >> 7));
        }
    }
    return out;
}

namespace {

// Output pixels [left, right) of one row across: `line` holds the row's
// source samples from source column `from` on, each output pixel sums its
// taps (N a pixel; 0: as many as the widest) and goes on through the mask.
template <int N>
void planeRow(std::uint8_t* target, const std::uint8_t* mask, const std::uint8_t* line, int from, const Taps& xs,
              int left, int right) {
    const int widest = N ? N : xs.widest;
    for (int c = left; c < right; ++c) {
        const std::uint8_t* p = line + (xs.first[std::size_t(c)] - from);
        const std::uint16_t* w = &xs.weight[std::size_t(c) * std::size_t(widest)];
        std::uint32_t v = 128;
        for (int k = 0; k < widest; ++k) v += std::uint32_t(p[k]) * w[k];
        v >>= 8;
        const std::uint32_t a = mask[c];
        if (a == 255) target[c] = std::uint8_t(v);
        else if (a) {
            const std::uint32_t wa = a + (a >> 7);
            target[c] = std::uint8_t((v * wa + target[c] * (kOne - wa) + 128) >> 8);
        }
    }
}

#ifdef __SSE2__
// planeRow for filters of at most four taps, eight pixels at a time, with
// the same sums and the same blend to the bit. `weights` holds four a pixel,
// the unused ones 0, and `line` has room for four taps past its last pixel.
// The blend is written once for every mask value: at 256ths of 0 and of 256
// (masks 0 and 255) it gives the target and the sample themselves.
void planeRowVector(std::uint8_t* target, const std::uint8_t* mask, const std::uint8_t* line, int from,
                    const Taps& xs, const std::int16_t* weights, int left, int right) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half32 = _mm_set1_epi32(128), half16 = _mm_set1_epi16(128), one = _mm_set1_epi16(kOne);
    const int* first = xs.first.data();
    int c = left;
    for (; c + 8 <= right; c += 8) {
        __m128i sums[2];
        for (int g = 0; g < 2; ++g) {
            const int b = c + 4 * g;
            std::uint32_t taps4[4];
            for (int i = 0; i < 4; ++i) std::memcpy(&taps4[i], line + (first[b + i] - from), 4);
            const __m128i bytes = _mm_setr_epi32(int(taps4[0]), int(taps4[1]), int(taps4[2]), int(taps4[3]));
            const auto* w = reinterpret_cast<const __m128i*>(weights + std::size_t(b) * 4);
            // Pairs of taps summed: [p0 01, p0 23, p1 01, p1 23] and the same for p2 and p3.
            const __m128 low = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), _mm_loadu_si128(w)));
            const __m128 high =
                _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), _mm_loadu_si128(w + 1)));
            const __m128i even = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
            sums[g] = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), half32), 8);
        }
        const __m128i v = _mm_packs_epi32(sums[0], sums[1]);
        __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + c)), zero);
        a = _mm_add_epi16(a, _mm_srli_epi16(a, 7));
        const __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(target + c)), zero);
        // At most 255 x 256 + 128: the sum fits 16 bits unsigned.
        const __m128i mixed = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(v, a), _mm_mullo_epi16(t, _mm_sub_epi16(one, a))),
                                            half16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target + c), _mm_packus_epi16(_mm_srli_epi16(mixed, 8), zero));
    }
    if (c < right) planeRow<0>(target, mask, line, from, xs, c, right);
}
#endif

}  // namespace

bool scaledPlane(std::uint8_t* out, int outStride, QSize outSize, const QRectF& to, const Plane& source,
                 const QRectF& from, const std::uint8_t* mask, int maskStride, Rows rows) {
    const QRect area = to.toAlignedRect() & QRect(QPoint(0, 0), outSize);
    const QRect pixels = from.toAlignedRect() & QRect(QPoint(0, 0), source.size);
    if (area.isEmpty() || pixels.isEmpty() || !(to.width() > 0 && to.height() > 0)) return false;
    const auto xTaps = taps(area.left(), area.right() + 1, to.x(), to.width(), from.x(), from.width(),
                            pixels.left(), pixels.right());
    const auto yTaps = taps(area.top(), area.bottom() + 1, to.y(), to.height(), from.y(), from.height(),
                            pixels.top(), pixels.bottom());
    const Taps &xs = *xTaps, &ys = *yTaps;
    const int width = area.width(), span = pixels.width();
    std::vector<std::uint16_t> sums(static_cast<std::size_t>(span));
    // Room past the end: every output pixel reads `widest` taps (four on the
    // vector path), the unused ones weighing 0.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(span + std::max(xs.widest, 4)), 0);
#ifdef __SSE2__
    const bool vector = rows == Rows::fastest && !xs.four.empty();
#endif
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const std::uint8_t* m = mask + std::ptrdiff_t(y) * maskStride + area.left();
        int left = 0, right = width;
        while (left < right && m[left] == 0) ++left;
        while (right > left && m[right - 1] == 0) --right;
        if (left == right) continue;

        // Down the source rows (the weights sum to 256, so a row of sums fits 16 bits), then across.
        const std::size_t r = std::size_t(y - area.top());
        std::fill(sums.begin(), sums.end(), std::uint16_t(128));
        for (int k = 0; k < ys.count[r]; ++k) {
            const std::uint8_t* row = source.bytes + std::ptrdiff_t(ys.first[r] + k) * source.stride + pixels.left();
            const std::uint16_t w = ys.weight[r * std::size_t(ys.widest) + std::size_t(k)];
            for (int x = 0; x < span; ++x) sums[std::size_t(x)] = std::uint16_t(sums[std::size_t(x)] + row[x] * w);
        }
        for (int x = 0; x < span; ++x) line[std::size_t(x)] = std::uint8_t(sums[std::size_t(x)] >> 8);

        std::uint8_t* target = out + std::ptrdiff_t(y) * outStride + area.left();
        // The usual tap counts unrolled: the row's longest loop.
        const int from = pixels.left();
#ifdef __SSE2__
        if (vector) {
            planeRowVector(target, m, line.data(), from, xs, xs.four.data(), left, right);
            continue;
        }
#endif
        switch (xs.widest) {
        case 2: planeRow<2>(target, m, line.data(), from, xs, left, right); break;
        case 3: planeRow<3>(target, m, line.data(), from, xs, left, right); break;
        case 4: planeRow<4>(target, m, line.data(), from, xs, left, right); break;
        default: planeRow<0>(target, m, line.data(), from, xs, left, right); break;
        }
    }
    return true;
}

}  // namespace pelmar::ScaledCopy
