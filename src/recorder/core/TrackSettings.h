#pragma once

#include <QPointF>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <optional>

// The numbers of a take's tracks, from what is captured.
namespace pelmar::TrackSettings {

// The longest side of the screen track, in pixels.
inline constexpr int maxSide = 3840;

// The screen track's size for a captured area of `source` pixels: scaled
// down so that its longest side is at most maxSide, each side rounded half
// away from zero, then down to even. Nothing when a side would be under 2.
std::optional<QSize> screenSize(QSizeF source);

// Frames a second asked of the screen: 1 to 30.
int frameRate(int asked);

// The screen track's average bit rate: width × height × rate × 0.07,
// between 4 and 40 Mb/s.
std::int64_t screenBitRate(QSize size, int rate);

// The camera track's bit rate: 2 Mb/s, or width × height × 30 / 10 when
// that is more.
std::int64_t cameraBitRate(QSize size);

// A pointer at `pointer` (root pixels) over the captured area `area`: 0 at
// its left and top edges, 1 at its right and bottom; not clamped.
QPointF normalised(QPointF pointer, const QRect& area);

}  // namespace pelmar::TrackSettings
