/*
 * Computes the corner deck's rectangles and entry animation from its arguments and the header's
 * constants, keeping no state.
 */
#include "shell/core/DeckLayout.h"

#include <algorithm>

namespace pelmar::DeckLayout {

Gallery gallery(int count) {
    Gallery result;
    const int n = std::clamp(count, 0, maxFiles);
    if (n == 0)
        return result;
    const int cols = std::min(n, columns);
    // Rounds up: 7 files give 5 columns and (7 + 4) / 5 = 2 rows.
    const int rows = (n + cols - 1) / cols;
    // Gaps count only between cells: 5 columns make 5 * 74 + 24 + 4 * 8 = 426 wide.
    result.size = QSize(cols * cell + 2 * margin + (cols - 1) * (pitch - cell),
                        rows * cell + 2 * margin + (rows - 1) * (pitch - cell));
    for (int i = 0; i < n; ++i)
        result.cells.emplace_back(margin + (i % cols) * pitch, margin + (i / cols) * pitch, cell, cell);
    return result;
}

QPoint panelOrigin(const QRect& screen, const QRect& workArea, QSize size) {
    const int workBottom = workArea.y() + workArea.height();
    return QPoint(screen.x() + inset, workBottom - inset - size.height());
}

QRect hotZoneFrame(const QRect& screen, const QRect& workArea) {
    const int screenBottom = screen.y() + screen.height();
    // Zero when the work area reaches the screen's bottom or beyond, so the strip stays on screen.
    const int gap = std::max(screenBottom - (workArea.y() + workArea.height()), 0);
    return QRect(screen.x(), screenBottom - gap - hotZone.height(), hotZone.width(), hotZone.height());
}

FanStart fanStart(int index, QSize gallery) {
    // The tilt repeats every five thumbnails, from -0.18 to 0.18 radians.
    return FanStart{index * fanStagger, ((index % 5) - 2) * 0.09, 0.7,
                    QPointF(8, gallery.height() - 8)};
}

}  // namespace pelmar::DeckLayout
