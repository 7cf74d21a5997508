/*
 * Plain arithmetic for the drop tile: its width alone decides how far it has opened and how wide
 * its cards are, and card() and cardIndex() share that card width, so a card's place and the card
 * found under a point agree.
 */
#include "shelf/core/DropGridGeometry.h"

#include <algorithm>
#include <cmath>

namespace pelmar::DropGridGeometry {

qreal progress(qreal width) {
    return std::clamp((width - compact.width()) / (expanded.width() - compact.width()), 0.0, 1.0);
}

bool targeting(qreal width) { return progress(width) > 0.8; }

qreal cardWidth(qreal width, int count) { return (width - 2 * margin - gap * (count - 1)) / count; }

QRectF card(int index, QSizeF bounds, int count) {
    const qreal c = cardWidth(bounds.width(), count);
    return {margin + index * (c + gap), 20, c, bounds.height() - 40};
}

int cardIndex(qreal x, qreal width, int count) {
    const qreal c = cardWidth(width, count);
    // At width 520 with five cards c is 84.8, so the first boundary lies mid-gap at 114.8: x = 114
    // gives card 0, x = 115 card 1.
    const int i = int(std::floor((x - margin + gap / 2) / (c + gap)));
    return std::clamp(i, 0, count - 1);
}

QRectF compactCard(QSizeF bounds) { return QRectF(QPointF(0, 0), bounds).adjusted(12, 12, -12, -12); }

QPointF corner(const QRectF& visibleFrame) {
    return {visibleFrame.right() - cornerInset, visibleFrame.top() + cornerInset};
}

QRectF frame(QPointF corner, QSizeF size) { return {corner.x() - size.width(), corner.y(), size.width(), size.height()}; }

QRectF flipped(const QRectF& rect, qreal height) {
    return {rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height()};
}

}  // namespace pelmar::DropGridGeometry
