#pragma once

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <limits>
#include <optional>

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

// The histogram bucket of an un-premultiplied pixel: 15 bits of colour, and
// 3 more of alpha in alpha mode.
constexpr std::uint32_t bucketKey(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a, bool alphaMode) {
    const std::uint32_t colour = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    return alphaMode ? (colour << 3) | (a >> 5) : colour;
}

}  // namespace pelmar::PNGQuantizer
