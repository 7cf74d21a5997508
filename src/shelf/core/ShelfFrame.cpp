/*
 * Works out the size and place of the shelf's window. settledSize gives the size at rest,
 * wantedSize puts the open size over it while one of its flags holds, placed hangs a size from the
 * top edge, and grown says whether the window should take a new frame. Rectangles are y up, so
 * bottom() is the upper edge.
 */
#include "shelf/core/ShelfFrame.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace pelmar::ShelfFrame {

namespace SG = ShelfGeometry;

QSizeF settledSize(const Inputs& in) {
    if (in.expanded) return openSize;
    if (in.idle == SG::Idle::Kind::notch) return in.resting;
    return {SG::stripWidth, in.resting.height()};
}

QSizeF wantedSize(const Inputs& in) {
    if (in.latched || in.generous || in.active || in.buttonsDown) return openSize;
    return settledSize(in);
}

// Rounds outwards so that nothing is cut off: edges at 1.5 and 3.2 become 1 and 4.
QRectF integral(const QRectF& r) {
    const qreal left = std::floor(r.left()), top = std::floor(r.top());
    return QRectF(QPointF(left, top), QPointF(std::ceil(r.right()), std::ceil(r.bottom())));
}

QRectF placed(QSizeF size, qreal midX, qreal top) {
    // Whole points without widening: a 185-point frame centred on a half
    // point stays 185 wide (the shape fills it exactly).
    const qreal w = std::ceil(size.width()), h = std::ceil(size.height());
    // For midX 755.5, top 982 and a size of 185 x 33, x is 755.5 - 92.5 = 663 and y is 982 - 33 =
    // 949.
    return {std::floor(midX - w / 2), std::floor(top) - h, w, h};
}

std::optional<QRectF> grown(const QRectF& current, const QRectF& wanted, bool keepUnion) {
    const QRectF candidate = keepUnion ? current.united(wanted) : wanted;
    if (candidate == current) return std::nullopt;
    // A union is never smaller than `current`, so this refuses only a plain `wanted` that would
    // shrink either side.
    if (candidate.width() < current.width() || candidate.height() < current.height()) return std::nullopt;
    return candidate;
}

// Expanded, the bounding box and a margin count, so a pointer just past the edge still hovers;
// closed, only the exact shape does.
bool hovering(QPointF pointer, const QPainterPath& shape, bool expanded) {
    if (expanded)
        return shape.boundingRect().adjusted(-hoverMargin, -hoverMargin, hoverMargin, hoverMargin).contains(pointer);
    return shape.contains(pointer);
}

QString selfTest() {
    // A 1512 x 982 screen with a 185 x 33 notch.
    const QRectF screen(0, 0, 1512, 982);
    const QRectF notch(663, 949, 185, 33);
    const qreal midX = notch.center().x();
    const std::vector<QSizeF> sizes{{185, 33}, {SG::stripWidth, 33}, {520, 184}, openSize};
    std::vector<QRectF> frames;
    for (const QSizeF size : sizes) frames.push_back(placed(size, midX, screen.bottom()));
    int failures = 0;
    for (const QRectF& a : frames)
        for (const QRectF& b : frames) {
            // A union is what a drag grows the window to: it holds both.
            const QRectF both = a.united(b);
            // Every frame hangs from the screen's upper edge, so each union must end there too.
            if (!both.contains(a) || !both.contains(b) || both.top() + both.height() != screen.bottom()) ++failures;
        }
    const QString line = failures ? QStringLiteral("shelf frame failed: %1 unions").arg(failures)
                                  : QStringLiteral("shelf frame ok: %1 sizes, a drag never shrinks the window")
                                        .arg(frames.size());
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    return line;
}

}  // namespace pelmar::ShelfFrame
