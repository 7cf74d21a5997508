/*
 * Places the shelf's small views by plain arithmetic on the sizes passed in, with no state kept.
 * The strip functions share one cell side, which callers pass from cellSide to the others, and
 * zoneAt searches frames like those that zones produces.
 */
#include "shelf/core/ShelfLayouts.h"

#include <algorithm>

namespace pelmar::ShelfLayouts {

std::vector<QRectF> tabRects(QSizeF header, const std::vector<qreal>& titleWidths) {
    std::vector<QRectF> rects;
    qreal x = 0;
    for (const qreal title : titleWidths) {
        // Titles 30 and 50 wide give tabs of 74 and 94, at x 0 and 78.
        const qreal width = title + 44;
        rects.emplace_back(x, 0, width, header.height());
        x += width + 4;
    }
    return rects;
}

QRectF gearRect(QSizeF header) {
    return {header.width() - header.height(), 0, header.height(), header.height()};
}

qreal cellSide(qreal height) { return std::min<qreal>(height, 112); }

// The max keeps zero cells at width 0 instead of -10.
qreal contentWidth(int cells, qreal side) { return cells * side + std::max(cells - 1, 0) * 10; }

QRectF cellRect(int index, qreal side, qreal height) { return {index * (side + 10), (height - side) / 2, side, side}; }

qreal wheelScrolled(qreal x, qreal delta, qreal stripWidth, qreal clipWidth) {
    // When the strip fits its clip the upper limit is 0, so it cannot scroll.
    return std::min(std::max(stripWidth - clipWidth, qreal(0)), std::max(x - delta, qreal(0)));
}

Compact compact(QSizeF view, qreal notchWidth) {
    const qreal w = view.width(), h = view.height();
    const qreal side = std::max((w - notchWidth) / 2, qreal(0));
    const qreal icon = std::min<qreal>(22, h - 9);
    return {QRectF(std::max((side - icon) / 2, qreal(6)), (h - icon) / 2, icon, icon),
            QRectF(w - side + (side - 18) / 2, (h - 12) / 2, 18, 12),
            QRectF(w - side + 6, (h - 14) / 2, std::max(side - 12, qreal(0)), 14)};
}

std::vector<Zone> zones(QSizeF row, int count, qreal top) {
    std::vector<Zone> result;
    if (count <= 0) return result;
    const qreal W = row.width(), H = row.height();
    // For a row 520 wide and two cards, c is (520 - 48 - 12) / 2 = 230; the frames are 0 to 260
    // and 260 to 520, with the cards 24 and 6 into them.
    const qreal c = (W - 48 - (count - 1) * 12) / count;
    for (int i = 0; i < count; ++i) {
        const qreal x = 24 + i * (c + 12);
        const qreal left = i == 0 ? 0 : x - 6;
        const qreal right = i == count - 1 ? W : x + c + 6;
        result.push_back({QRectF(left, 0, right - left, H), QRectF(x - left, 20, c, std::max(H - top - 20, 0.0))});
    }
    return result;
}

std::optional<int> zoneAt(qreal x, const std::vector<QRectF>& frames, qreal rowWidth) {
    if (frames.empty()) return std::nullopt;
    // Frames exclude their right edge, so x stops just short of the row's width to stay in the
    // last one.
    x = std::min(std::max(x, 0.0), rowWidth - 0.001);
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].left() <= x && x < frames[i].right()) return int(i);
    return int(frames.size()) - 1;
}

}  // namespace pelmar::ShelfLayouts
