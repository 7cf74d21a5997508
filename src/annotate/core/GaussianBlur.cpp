#include "annotate/core/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pelmar::GaussianBlur {

namespace {

// x / w rounded down, by a multiplication: exact for the sums of bytes a box
// of fewer than 4096 samples holds (checked for every such sum), a division
// beyond. Saves most of a blur's time.
struct Divide {
    explicit Divide(std::uint32_t w) : w(w), m((std::uint64_t(1) << 40) / w + 1) {}
    std::uint32_t operator()(std::uint32_t x) const { return w < 4096 ? std::uint32_t((x * m) >> 40) : x / w; }
    std::uint32_t w;
    std::uint64_t m;
};

// One box pass along a line of n pixels of C channels, edges extended;
// `ext` is scratch room for n + 2 radius + 1 pixels.
template <int C>
void boxLine(const std::uint8_t* in, std::uint8_t* out, int n, int radius, std::vector<std::uint32_t>& ext) {
    const Divide divide(std::uint32_t(2 * radius + 1));
    ext.resize(std::size_t(n + 2 * radius + 1) * C);
    for (int j = 0; j < n + 2 * radius + 1; ++j) {
        const std::uint8_t* p = in + std::size_t(std::clamp(j - radius, 0, n - 1)) * C;
        for (int ch = 0; ch < C; ++ch) ext[std::size_t(j) * C + std::size_t(ch)] = p[ch];
    }
    std::uint32_t sum[C] = {};
    for (int k = 0; k <= 2 * radius; ++k)
        for (int ch = 0; ch < C; ++ch) sum[ch] += ext[std::size_t(k) * C + std::size_t(ch)];
    for (int i = 0; i < n; ++i) {
        const std::uint32_t* enter = &ext[std::size_t(i + 2 * radius + 1) * C];
        const std::uint32_t* leave = &ext[std::size_t(i) * C];
        for (int ch = 0; ch < C; ++ch) {
            out[std::size_t(i) * C + std::size_t(ch)] = std::uint8_t(divide(sum[ch] + divide.w / 2));
            sum[ch] += enter[ch] - leave[ch];
        }
    }
}

// Three box passes along every row, all channels of a pixel together.
void blurRows(QImage& image, int channels, const Boxes& b) {
    const int width = image.width();
    std::vector<std::uint8_t> a(std::size_t(width) * std::size_t(channels)), c(a.size());
    std::vector<std::uint32_t> ext;
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* row = image.scanLine(y);
        std::copy(row, row + a.size(), a.begin());
        for (int w : b.widths) {
            if (w <= 1) continue;
            if (channels == 4) boxLine<4>(a.data(), c.data(), width, w / 2, ext);
            else boxLine<1>(a.data(), c.data(), width, w / 2, ext);
            a.swap(c);
        }
        std::copy(a.begin(), a.end(), row);
    }
}

// Three box passes down every column, a whole row of running sums at a time.
void blurColumns(QImage& image, int channels, const Boxes& b) {
    const int height = image.height();
    const std::size_t rowBytes = std::size_t(image.width()) * std::size_t(channels);
    std::vector<std::uint8_t> a(rowBytes * std::size_t(height)), c(a.size());
    for (int y = 0; y < height; ++y)
        std::copy(image.constScanLine(y), image.constScanLine(y) + rowBytes, a.begin() + std::ptrdiff_t(rowBytes * std::size_t(y)));
    std::vector<std::uint32_t> sums(rowBytes);
    for (int w : b.widths) {
        if (w <= 1) continue;
        const int radius = w / 2;
        const Divide divide{std::uint32_t(w)};
        const auto row = [&](int y) { return a.data() + rowBytes * std::size_t(std::clamp(y, 0, height - 1)); };
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = -radius; k <= radius; ++k) {
            const std::uint8_t* r = row(k);
            for (std::size_t i = 0; i < rowBytes; ++i) sums[i] += r[i];
        }
        for (int y = 0; y < height; ++y) {
            std::uint8_t* out = c.data() + rowBytes * std::size_t(y);
            const std::uint8_t* enter = row(y + radius + 1);
            const std::uint8_t* leave = row(y - radius);
            for (std::size_t i = 0; i < rowBytes; ++i) {
                out[i] = std::uint8_t(divide(sums[i] + divide.w / 2));
                sums[i] += std::uint32_t(enter[i]) - std::uint32_t(leave[i]);
            }
        }
        a.swap(c);
    }
    for (int y = 0; y < height; ++y)
        std::copy(a.begin() + std::ptrdiff_t(rowBytes * std::size_t(y)), a.begin() + std::ptrdiff_t(rowBytes * std::size_t(y + 1)), image.scanLine(y));
}

}  // namespace

Boxes boxes(double sigma) {
    if (!(sigma >= 0.5)) return {{1, 1, 1}};
    // Three boxes whose variances add up to sigma squared (widths wl or wl + 2).
    constexpr int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const double m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const int smaller = int(std::lround(m));
    Boxes b{};
    for (int i = 0; i < n; ++i) b.widths[i] = i < smaller ? lower : lower + 2;
    return b;
}

void blur(QImage& image, double sigma) {
    if (image.isNull()) return;
    const Boxes b = boxes(sigma);
    if (b.widths[0] <= 1 && b.widths[1] <= 1 && b.widths[2] <= 1) return;
    int channels = 1;
    if (image.format() != QImage::Format_Alpha8 && image.format() != QImage::Format_Grayscale8) {
        if (image.format() != QImage::Format_ARGB32_Premultiplied)
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        channels = 4;
    }
    blurRows(image, channels, b);
    blurColumns(image, channels, b);
}

}  // namespace pelmar::GaussianBlur
