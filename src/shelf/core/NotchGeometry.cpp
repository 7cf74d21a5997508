/*
 * Finds the notch from the gap between a screen's two top areas, picks the screen to use and gives
 * the closed shelf's rectangle, with a centred strip standing in where there is no notch.
 */
#include "shelf/core/NotchGeometry.h"

#include <algorithm>

namespace pelmar::NotchGeometry {

std::optional<QRectF> notchRect(const Screen& screen) {
    if (!screen.auxiliaryTopLeft || !screen.auxiliaryTopRight) return std::nullopt;
    const qreal gap = screen.auxiliaryTopRight->left() - screen.auxiliaryTopLeft->right();
    const qreal top = screen.safeAreaTop;
    if (gap <= 1 || top <= 1) return std::nullopt;
    // With y up, bottom() is the upper edge: a frame reaching 982 with an inset of 33 puts the
    // notch's lower edge at 949.
    return QRectF(screen.auxiliaryTopLeft->right(), screen.frame.bottom() - top, gap, top);
}

std::optional<std::size_t> hostScreen(const std::vector<Screen>& screens) {
    if (screens.empty()) return std::nullopt;
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (notchRect(screens[i])) return i;
    return 0;
}

QRectF restingRect(const Screen& screen) {
    if (const std::optional<QRectF> notch = notchRect(screen)) return *notch;
    // y up: the frame's "bottom" in Qt's naming is its top edge.
    const qreal height = std::max(minimumRestingHeight, screen.frame.bottom() - screen.visibleFrame.bottom());
    return {screen.frame.center().x() - restingWidth / 2, screen.frame.bottom() - height, restingWidth, height};
}

}  // namespace pelmar::NotchGeometry
