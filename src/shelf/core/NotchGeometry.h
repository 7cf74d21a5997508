#pragma once

#include <QRectF>
#include <optional>
#include <vector>

// Where the shelf lives: the screen with a notch, the notch, and where the
// closed shelf rests. All in screen space (points, origin at the primary
// screen's bottom-left corner, y up).
namespace pelmar::NotchGeometry {

// What a screen tells of its top edge.
struct Screen {
    QRectF frame;
    QRectF visibleFrame;                      // the work area
    std::optional<QRectF> auxiliaryTopLeft;   // the top areas left and right of a notch
    std::optional<QRectF> auxiliaryTopRight;
    qreal safeAreaTop = 0;                    // how far the notch reaches down

    bool operator==(const Screen&) const = default;
};

// The notch: between the two top areas (more than 1 point apart) and as deep
// as the top inset (more than 1 point); nothing otherwise.
std::optional<QRectF> notchRect(const Screen& screen);
// The first notched screen, else the first screen; nothing without screens.
std::optional<std::size_t> hostScreen(const std::vector<Screen>& screens);
// The notch, or a strip 185 points wide centred at the top, as tall as the
// space above the work area and at least 24.
QRectF restingRect(const Screen& screen);

inline constexpr qreal restingWidth = 185;
inline constexpr qreal minimumRestingHeight = 24;

}  // namespace pelmar::NotchGeometry
