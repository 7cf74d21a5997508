#include "render/core/ScaledCopy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pelmar::ScaledCopy {

namespace {

// Weights are eighths of a byte's worth: 256 in all, so two 8-bit channels
// can be weighted at once in the halves of one 32-bit number.
constexpr std::uint32_t kOne = 256;

// For each output pixel along one axis, the source pixels it draws on and
// their weights (summing to kOne).
struct Taps {
    std::vector<int> first;  // per output pixel, into index and weight
    std::vector<int> count;
    std::vector<int> index;
    std::vector<std::uint32_t> weight;
    int widest = 0;
};

// Output pixels [outFirst, outEnd) of the span `to` (start, length) sample
// the span `from` of the source, whose usable pixels are [low, high].
Taps taps(int outFirst, int outEnd, double toStart, double toLength, double fromStart, double fromLength, int low,
          int high) {
    Taps t;
    const double ratio = fromLength / toLength;
    const double radius = std::max(1.0, ratio);
    std::vector<double> w;
    for (int o = outFirst; o < outEnd; ++o) {
        const double u = fromStart + (o + 0.5 - toStart) * ratio;
        const int a = int(std::ceil(u - radius - 0.5)), b = int(std::floor(u + radius - 0.5));
        t.first.push_back(int(t.index.size()));
        w.clear();
        const std::size_t begin = t.index.size();
        double sum = 0;
        for (int i = a; i <= b; ++i) {
            const double weight = 1 - std::abs(i + 0.5 - u) / radius;
            if (weight <= 0) continue;
            const int at = std::clamp(i, low, high);
            // Pixels clamped onto the edge add up in the edge pixel.
            if (t.index.size() > begin && t.index.back() == at) {
                w.back() += weight;
            } else {
                t.index.push_back(at);
                w.push_back(weight);
            }
            sum += weight;
        }
        if (w.empty()) {  // only for spans beyond reach of the source; keep the nearest pixel
            t.index.push_back(std::clamp(int(std::floor(u)), low, high));
            w.push_back(sum = 1);
        }
        // Rounded running totals: the weights sum to exactly kOne, none negative.
        double running = 0;
        long done = 0;
        for (double weight : w) {
            running += weight / sum;
            const long upTo = std::lround(running * kOne);
            t.weight.push_back(std::uint32_t(upTo - done));
            done = upTo;
        }
        t.count.push_back(int(w.size()));
        t.widest = std::max(t.widest, int(w.size()));
    }
    return t;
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

}  // namespace

void blend(QImage& target, const QRectF& to, const QImage& source, const QRectF& from, const QImage& mask) {
    const QRect area = to.toAlignedRect() & target.rect();
    const QRect pixels = from.toAlignedRect() & source.rect();
    if (area.isEmpty() || pixels.isEmpty() || !(to.width() > 0 && to.height() > 0) || mask.size() != target.size())
        return;
    const Taps xs = taps(area.left(), area.right() + 1, to.x(), to.width(), from.x(), from.width(), pixels.left(),
                         pixels.right());
    const Taps ys = taps(area.top(), area.bottom() + 1, to.y(), to.height(), from.y(), from.height(), pixels.top(),
                         pixels.bottom());
    const bool opaque = source.format() == QImage::Format_RGB32;  // its alpha byte is not to be trusted
    const int width = area.width();

    // Source rows filtered across, kept in a ring: output rows move down, so
    // each source row is filtered once.
    const int ringSize = ys.widest;
    std::vector<std::uint32_t> rows(std::size_t(ringSize) * std::size_t(width));
    std::vector<int> rowIn(std::size_t(ringSize), -1);
    std::vector<std::uint32_t> line(static_cast<std::size_t>(width));

    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar* m = mask.constScanLine(y) + area.left();
        int left = 0, right = width;
        while (left < right && m[left] == 0) ++left;
        while (right > left && m[right - 1] == 0) --right;
        if (left == right) continue;

        const std::size_t row = std::size_t(y - area.top());
        const int first = ys.first[row], count = ys.count[row];
        for (int k = 0; k < count; ++k) {
            const int r = ys.index[std::size_t(first + k)];
            const std::size_t slot = std::size_t(r % ringSize);
            if (rowIn[slot] == r) continue;
            rowIn[slot] = r;
            const auto* in = reinterpret_cast<const std::uint32_t*>(source.constScanLine(r));
            std::uint32_t* out = &rows[slot * std::size_t(width)];
            for (int c = 0; c < width; ++c) {
                Sum s;
                const int f = xs.first[std::size_t(c)], n = xs.count[std::size_t(c)];
                for (int j = 0; j < n; ++j) s.add(in[xs.index[std::size_t(f + j)]], xs.weight[std::size_t(f + j)]);
                out[c] = s.pixel();
            }
        }
        for (int c = left; c < right; ++c) {
            Sum s;
            for (int k = 0; k < count; ++k) {
                const int r = ys.index[std::size_t(first + k)];
                s.add(rows[std::size_t(r % ringSize) * std::size_t(width) + std::size_t(c)],
                      ys.weight[std::size_t(first + k)]);
            }
            line[std::size_t(c)] = s.pixel();
        }
        if (opaque)
            for (int c = left; c < right; ++c) line[std::size_t(c)] |= 0xff000000;

        auto* out = reinterpret_cast<std::uint32_t*>(target.scanLine(y)) + area.left();
        for (int c = left; c < right; ++c) {
            const std::uint32_t a = m[c];
            out[c] = a == 255 ? line[std::size_t(c)] : mix(line[std::size_t(c)], out[c], a + (a >> 7));
        }
    }
}

}  // namespace pelmar::ScaledCopy
