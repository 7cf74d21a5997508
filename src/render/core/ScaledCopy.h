#pragma once

#include <QImage>
#include <QRectF>
#include <cstdint>

namespace pelmar {
class ImagePool;
}

// The pixel loop of the frame recipe: part of one picture scaled onto
// another through a coverage mask. Reentrant.
namespace pelmar::ScaledCopy {

// A copy of `base` (premultiplied ARGB32) with the part `from` of `source`
// (pixels, y down, fractional) scaled onto its part `to` (the same): each
// pixel becomes source x m + base x (1 - m), m being its value in `mask`
// (Alpha8, the size of `base`). Sampling is bilinear at the fractional
// position when the picture grows; when it shrinks the filter widens with it
// (a tent as wide as the shrink), so fine detail averages instead of
// flickering. Samples never reach past the pixels that `from` touches, so
// its edges do not fade. `source` is premultiplied ARGB32 or RGB32.
//
// `band`, when given, stands in for the rows of `source` from `bandTop` on:
// a copy of them with something drawn over (the same width and format), so
// the rest of the picture needs no copy. The copy's pixels come from `pool`
// when one is given. `Rows::plain` takes the plain loops instead of the
// vector ones: the same result, for checking it.
enum class Rows { fastest, plain };
QImage composed(const QImage& base, const QRectF& to, const QImage& source, const QRectF& from, const QImage& mask,
                const QImage& band = {}, int bandTop = 0, const ImagePool* pool = nullptr, Rows rows = Rows::fastest);

// One 8-bit plane the same way: the part `from` of `source` (`sourceSize`
// samples, `sourceStride` bytes a row) scaled onto the part `to` of `out`
// (`outSize`, `outStride`) through `mask` (one byte a sample over `out`,
// `maskStride`): each sample becomes source x m + out x (1 - m). False
// when nothing was drawn (an empty part on either side); samples under a
// mask of 0 are never touched. `Rows::plain` takes the plain loop across a
// row instead of the vector one: the same result, for checking it.
struct Plane {
    const std::uint8_t* bytes;
    int stride;
    QSize size;
};
bool scaledPlane(std::uint8_t* out, int outStride, QSize outSize, const QRectF& to, const Plane& source,
                 const QRectF& from, const std::uint8_t* mask, int maskStride, Rows rows = Rows::fastest);

}  // namespace pelmar::ScaledCopy
