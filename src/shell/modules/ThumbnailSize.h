#pragma once

#include <QSize>
#include <algorithm>
#include <cmath>

// Thumbnail sizes, shared by the thumbnail code and the decoder modules.
namespace pelmar::Capture {

// Scales `size` so its longer side is `box`, rounding the shorter side
// (3000 x 2000 into 148 gives 148 x 99).
inline QSize scaledTo(QSize size, int box) {
    const double scale = double(box) / std::max(size.width(), size.height());
    return {std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale)))};
}

// Fits `size` into a `box` by `box` square, never enlarging it.
inline QSize fitted(QSize size, int box) {
    if (size.width() <= box && size.height() <= box) return size;
    return scaledTo(size, box);
}

}  // namespace pelmar::Capture
