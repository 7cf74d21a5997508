#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>

// The pixel loop of the frame recipe: part of one picture scaled onto
// another through a coverage mask. Reentrant.
namespace pelmar::ScaledCopy {

// Draws the part `from` of `source` (pixels, y down, fractional) scaled onto
// `to` of `target` (the same), every pixel of `target` becoming
// source x m + target x (1 - m) with m its value in `mask` (Alpha8, the size
// of `target`). Sampling is bilinear at the fractional position when the
// picture grows; when it shrinks the filter widens with it (a tent as wide
// as the shrink), so fine detail averages instead of flickering. Samples
// never reach past the pixels that `from` touches, so its edges do not fade.
// `source` is premultiplied ARGB32 or RGB32, `target` premultiplied ARGB32.
void blend(QImage& target, const QRectF& to, const QImage& source, const QRectF& from, const QImage& mask);

}  // namespace pelmar::ScaledCopy
