#pragma once

#include <QByteArray>
#include <QImage>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

// The program's own reduced-colour PNG writer: a colour histogram over
// 5 bits per channel (and 3 bits of alpha when any pixel is not opaque), a
// median-cut palette, nearest-colour mapping without dithering, and an
// 8-bit indexed PNG with its chunks written here. Only DEFLATE comes from zlib.
namespace pelmar::PNGQuantizer {

struct Result {
    QByteArray png;          // the complete file; empty when the caller did not want it
    std::int64_t colours{};  // distinct reduced colours of the source (non-empty buckets)
};

// An indexed PNG of `image` with at most `colours` palette entries (clamped
// to 2…256). Nothing when the image has no pixels, is too large for one PNG
// chunk, or compression fails. When the source has more than `pngUpTo`
// reduced colours, only the count is made and `png` stays empty.
std::optional<Result> encode(const QImage& image, int colours,
                             std::int64_t pngUpTo = std::numeric_limits<std::int64_t>::max());

// A palette of its own (the picture's large flat colours exactly, the
// `required` ones, and k-means clusters of the rest) with the pixels mapped
// by Floyd–Steinberg error diffusion away from edges: smooth gradients stay
// smooth at the cost of a larger file.
// Where error diffusion may run: one flag per square block of `block`
// pixels, rows of `columns` blocks. Pixels outside take their nearest
// colour, so flat areas that need no dither keep small files.
struct DitherMask {
    int block = 8;
    int columns = 0;
    std::vector<std::uint8_t> on;
};
std::optional<Result> encodeDithered(const QImage& image, int colours,
                                     const std::vector<std::array<std::uint8_t, 4>>& required = {},
                                     const DitherMask* mask = nullptr);

// An indexed PNG of the picture's own colours, when it has at most `most`
// (up to 256): nothing is lost. Nothing when it has more.
std::optional<QByteArray> encodeExact(const QImage& image, int most = 256);

// The reduced colours of a set of un-premultiplied pixels, with their counts
// and sums.
class Histogram {
public:
    // Buckets of `bits` per colour channel: 5 as the palette writer keeps
    // them (its table is by bucketKey), 6 for a finer palette in opaque mode.
    explicit Histogram(bool alphaMode, int bits = 5);
    void add(const std::uint8_t* rgba);  // one pixel: red, green, blue, alpha
    bool alphaMode() const { return alphaMode_; }

private:
    friend struct Palette;
    bool alphaMode_;
    int bits_;
    std::vector<std::uint32_t> counts_;
    std::vector<std::uint64_t> sums_;  // four per bucket
};

// A median-cut palette of a histogram and the palette index of each bucket.
struct Palette {
    // At most `colours` entries (clamped to 2…256); alpha is 255 unless the
    // histogram is in alpha mode. Only the number of reduced colours is made
    // when there are more than `upTo`.
    static Palette cut(const Histogram& histogram, int colours,
                       std::int64_t upTo = std::numeric_limits<std::int64_t>::max());
    // The given colours (1…256) as the palette of a histogram.
    static Palette nearest(const Histogram& histogram, std::vector<std::array<std::uint8_t, 4>> colours);
    // `fixed` colours (the picture's large flat areas, kept exactly) and a
    // median cut for the rest, moved by `rounds` of k-means: each of those
    // colours becomes the mean of the buckets nearest it. Closer to the
    // picture; not the writer's own palette (no mapping table).
    static Palette clustered(const Histogram& histogram, int colours, int rounds,
                             const std::vector<std::array<std::uint8_t, 4>>& fixed = {});

    std::vector<std::array<std::uint8_t, 4>> colours;
    std::vector<std::uint8_t> table;  // by bucket key
    std::int64_t reducedColours = 0;  // non-empty buckets
    std::int64_t error = 0;           // squared distances of the buckets' averages to their colours, by count
};

// The histogram bucket of an un-premultiplied pixel: 15 bits of colour, and
// 3 more of alpha in alpha mode.
constexpr std::uint32_t bucketKey(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a, bool alphaMode) {
    const std::uint32_t colour = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    return alphaMode ? (colour << 3) | (a >> 5) : colour;
}

}  // namespace pelmar::PNGQuantizer
