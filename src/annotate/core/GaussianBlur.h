#pragma once

#include <QImage>

// A Gaussian blur approximated by three box passes in each direction,
// edges extended. Reentrant; safe on any thread for distinct images.
namespace pelmar::GaussianBlur {

// The box widths (odd) of the three passes for standard deviation `sigma`;
// all 1 (no change) below sigma 0.5.
struct Boxes {
    int widths[3];
};
Boxes boxes(double sigma);

// Blurs `image` in place with standard deviation `sigma` pixels. Alpha8 and
// Grayscale8 images are blurred as one channel; every other format is
// converted to premultiplied ARGB32 first (so colours do not bleed from
// transparent pixels).
void blur(QImage& image, double sigma);

}  // namespace pelmar::GaussianBlur
