/*
 * Works out track sizes, rates and pointer positions by plain arithmetic, with no state kept
 * between calls.
 */
#include "recorder/core/TrackSettings.h"

#include <algorithm>
#include <cmath>

namespace pelmar::TrackSettings {

std::optional<QSize> screenSize(QSizeF source) {
    const double longest = std::max(source.width(), source.height());
    const double f = longest > maxSide ? maxSide / longest : 1.0;
    const double w = std::round(source.width() * f);  // half away from zero
    const double h = std::round(source.height() * f);
    // Negated comparisons, so that NaN is refused too.
    if (!(w >= 2) || !(h >= 2)) return std::nullopt;
    // Clearing the lowest bit makes a side even: 1367 × 769 becomes 1366 × 768, and 5120 × 1440 is
    // scaled by 0.75 to 3840 × 1080.
    return QSize(int(w) & ~1, int(h) & ~1);
}

int frameRate(int asked) { return std::clamp(asked, 1, 30); }

std::int64_t screenBitRate(QSize size, int rate) {
    const double b = double(size.width()) * size.height() * rate * 0.07;
    return std::int64_t(std::clamp(b, 4'000'000.0, 40'000'000.0));
}

std::int64_t cameraBitRate(QSize size) {
    const std::int64_t pixels = std::int64_t(size.width()) * size.height() * 30;
    // The branches meet at 20,000,000; 1280 × 720 gives 27,648,000 / 10 = 2,764,800 b/s.
    return pixels < 20'000'000 ? 2'000'000 : pixels / 10;
}

QPointF normalised(QPointF pointer, const QRect& area) {
    return {(pointer.x() - area.x()) / area.width(), (pointer.y() - area.y()) / area.height()};
}

}  // namespace pelmar::TrackSettings
