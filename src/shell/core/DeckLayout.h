#pragma once

#include <QPointF>
#include <QRect>
#include <QSize>
#include <vector>

// The corner deck's geometry, in Qt coordinates (y down, points). Written as
// plain functions so it is checked without a display.
namespace pelmar::DeckLayout {

inline constexpr int maxFiles = 20;
inline constexpr int columns = 5;
inline constexpr int cell = 74;     // thumbnail side
inline constexpr int pitch = 82;    // cell plus the 8 pt gap
inline constexpr int margin = 12;   // inside the gallery
inline constexpr int inset = 14;    // panels from the screen's corner
inline constexpr QSize hotZone{6, 60};
inline constexpr QSize tile{54, 54};
inline constexpr QSize empty{220, 64};

struct Gallery {
    QSize size;
    std::vector<QRect> cells;  // newest first: row 0 on top, filled left to right
    bool operator==(const Gallery&) const = default;
};

// The gallery for `count` files (at most 20 are shown); an empty size for none.
Gallery gallery(int count);

// A panel of `size` in the bottom-left corner: 14 pt right of the screen's
// left edge and 14 pt above the bottom of its work area.
QPoint panelOrigin(const QRect& screen, const QRect& workArea, QSize size);

// The press-and-hold strip at the left edge, standing on the reserved
// bottom strip (a dock or panel) when there is one.
QRect hotZoneFrame(const QRect& screen, const QRect& workArea);

// How thumbnail `index` enters: it starts `delay` seconds after the first,
// shrunk to `scale`, tilted by `angle` radians (counter-clockwise on screen
// for positive values), its centre at `origin` (8 pt in from the gallery's
// bottom-left corner).
struct FanStart {
    double delay;
    double angle;
    double scale;
    QPointF origin;
    bool operator==(const FanStart&) const = default;
};
FanStart fanStart(int index, QSize gallery);

inline constexpr double fanStagger = 0.026;
inline constexpr double fadeSeconds = 0.18;

}  // namespace pelmar::DeckLayout
