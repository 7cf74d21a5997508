#include "shelf/core/ShelfShape.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace pelmar {

namespace {

// Adds the exact area that a line of a shape's edge covers to the cells of a
// patch `width` pixels wide and `rows` high, clipped to its rows: each cell
// holds the change in coverage from the pixel before it, so a running sum
// along a row gives every pixel's coverage (an accumulation rasteriser).
// `reached` keeps each row's first and last cell touched.
void accumulateShapeEdge(float* cells, std::pair<int, int>* reached, int width, int rows, QPointF from, QPointF to) {
    if (from.y() == to.y()) return;
    double direction = 1;
    if (from.y() > to.y()) {
        std::swap(from, to);
        direction = -1;
    }
    if (to.y() <= 0 || from.y() >= rows) return;
    const double dxdy = (to.x() - from.x()) / (to.y() - from.y());
    double top = from.y(), x = from.x();
    if (top < 0) {
        x -= top * dxdy;
        top = 0;
    }
    const double end = std::min<double>(to.y(), rows);
    const int stride = width + 2;
    for (int y = int(top); y < end; ++y) {  // top is at least 0
        float* line = cells + std::size_t(y) * std::size_t(stride);
        const double dy = std::min<double>(y + 1, end) - std::max<double>(y, top);
        const double next = x + dxdy * dy;
        const double d = dy * direction;
        const double x0 = std::clamp(std::min(x, next), 0.0, double(width));
        const double x1 = std::clamp(std::max(x, next), 0.0, double(width));
        // Both are at least 0: truncation rounds down (std::floor is a call
        // on the baseline instruction set).
        const int i0 = int(x0), i1 = int(x1) + (x1 > int(x1));
        const double x0Floor = i0, x1Ceil = i1;
        reached[y] = {std::min(reached[y].first, i0), std::max(reached[y].second, std::max(i1, i0 + 1) + 1)};
        if (i1 <= i0 + 1) {
            // Within one pixel: the part left of the line's middle stays out.
            const double mid = 0.5 * (x0 + x1) - x0Floor;
            line[i0] += float(d - d * mid);
            line[i0 + 1] += float(d * mid);
        } else {
            const double s = 1 / (x1 - x0);
            const double f0 = x0 - x0Floor, f1 = x1 - x1Ceil + 1;
            const double a0 = 0.5 * s * (1 - f0) * (1 - f0), am = 0.5 * s * f1 * f1;
            line[i0] += float(d * a0);
            if (i1 == i0 + 2) {
                line[i0 + 1] += float(d * (1 - a0 - am));
            } else {
                const double a1 = s * (1.5 - f0);
                line[i0 + 1] += float(d * (a1 - a0));
                for (int i = i0 + 2; i < i1 - 1; ++i) line[i] += float(d * s);
                const double a2 = a1 + (i1 - i0 - 3) * s;
                line[i1 - 1] += float(d * (1 - a2 - am));
            }
            line[i1] += float(d * am);
        }
        x = next;
    }
}

}  // namespace

void ShelfShapePainter::traceLeftEdge(const QRectF& rect, qreal bottom, qreal shoulder) {
    edge_.clear();
    const auto arc = [this](QPointF centre, qreal radius, qreal from, qreal to) {
        // Enough lines that a chord strays less than a hundredth of a pixel.
        const int lines = std::clamp(int(std::ceil(std::sqrt(31 * radius))), 1, 128);
        const qreal step = (to - from) / lines, c = std::cos(step), s = std::sin(step);
        QPointF unit(std::cos(from), std::sin(from));
        for (int i = 0; i <= lines; ++i) {
            edge_.push_back(centre + radius * unit);
            unit = QPointF(unit.x() * c - unit.y() * s, unit.x() * s + unit.y() * c);
        }
    };
    // y down: the shoulder turns from the top edge into the side, the
    // bottom corner from the side into the bottom edge.
    constexpr qreal pi = std::numbers::pi;
    arc({rect.left(), rect.top() + shoulder}, shoulder, -pi / 2, 0);
    arc({rect.left() + shoulder + bottom, rect.bottom() - bottom}, bottom, pi, pi / 2);
}

void ShelfShapePainter::cover(int x0, int x1, int y0, int y1, qreal shift, bool mirrored) {
    const int width = x1 - x0, rows = y1 - y0, stride = width + 2;
    cells_.assign(std::size_t(stride) * std::size_t(rows), 0.f);
    reached_.assign(std::size_t(rows), {stride, 0});
    const QPointF offset(shift - x0, -y0);
    for (std::size_t i = 1; i < edge_.size(); ++i)
        accumulateShapeEdge(cells_.data(), reached_.data(), width, rows, edge_[i - 1] + offset, edge_[i] + offset);
    if (patch_.width() < width || patch_.height() < rows)
        patch_ = QImage(std::max(width, patch_.width()), std::max(rows, patch_.height()),
                        QImage::Format_ARGB32_Premultiplied);
    uchar* bits = patch_.bits();
    for (int y = 0; y < rows; ++y) {
        const float* line = cells_.data() + std::size_t(y) * std::size_t(stride);
        auto* out = reinterpret_cast<quint32*>(bits + y * patch_.bytesPerLine());
        // Black, premultiplied: the coverage is the alpha. Left of the cells
        // the edge reached, nothing is covered; right of them, all of the row.
        const auto pixel = [](float sum) { return quint32(std::min(std::abs(sum), 1.f) * 255 + 0.5f) << 24; };
        const int first = std::min(reached_[std::size_t(y)].first, width);
        const int last = std::clamp(reached_[std::size_t(y)].second, first, width);
        float sum = 0;
        for (int x = first; x < last; ++x) {
            sum += line[x];
            out[mirrored ? width - 1 - x : x] = pixel(sum);
        }
        if (mirrored) {
            std::fill(out + width - first, out + width, 0u);
            std::fill(out, out + width - last, pixel(sum));
        } else {
            std::fill(out, out + first, 0u);
            std::fill(out + last, out + width, pixel(sum));
        }
    }
}

std::array<QRect, 2> ShelfShapePainter::solidParts(const QRectF& rect, qreal bottom, qreal shoulder) {
    const qreal left = rect.left(), right = rect.right(), top = rect.top(), base = rect.bottom();
    const qreal s = shoulder, r = bottom;
    const int shoulderEnd = int(std::ceil(top + s)), cornerStart = int(std::floor(base - r));
    // Whole rows and columns inside the straight sides, above the bottom
    // corners; whole columns between the corners, down to the last whole row.
    const auto span = [](qreal from, qreal to, int first, int end) {
        const int x0 = int(std::ceil(from)), x1 = int(std::floor(to));
        return x1 > x0 && end > first ? QRect(x0, first, x1 - x0, end - first) : QRect();
    };
    const int firstRow = int(std::ceil(top)), endRow = int(std::floor(base));
    std::array<QRect, 2> solid;
    if (shoulderEnd < cornerStart) solid[0] = span(left + s, right - s, firstRow, cornerStart);
    solid[1] = span(left + s + r, right - s - r, solid[0].isEmpty() ? firstRow : cornerStart, endRow);
    return solid;
}

void ShelfShapePainter::cutAway(std::vector<QRect>& pieces, const QRect& hole) {
    const std::size_t count = pieces.size();
    for (std::size_t i = 0; i < count; ++i) {
        const QRect piece = pieces[i];
        const QRect cut = piece & hole;
        if (cut.isEmpty()) continue;
        pieces[i] = QRect();
        const auto keep = [&](const QRect& band) {
            if (!band.isEmpty()) pieces.push_back(band);
        };
        keep(QRect(piece.left(), piece.top(), piece.width(), cut.top() - piece.top()));
        keep(QRect(piece.left(), cut.bottom() + 1, piece.width(), piece.bottom() - cut.bottom()));
        keep(QRect(piece.left(), cut.top(), cut.left() - piece.left(), cut.height()));
        keep(QRect(cut.right() + 1, cut.top(), piece.right() - cut.right(), cut.height()));
    }
    std::erase_if(pieces, [](const QRect& r) { return r.isEmpty(); });
}

bool ShelfShapePainter::paint(QPainter& painter, const QRectF& rect, qreal bottom, qreal shoulder,
                              const std::vector<QRect>& holes) {
    const qreal left = rect.left(), right = rect.right(), top = rect.top(), base = rect.bottom();
    const qreal s = shoulder, r = bottom;
    const QTransform device = painter.deviceTransform();
    if (!(s >= 0 && r >= 0) || s + r > rect.height() || device.type() > QTransform::TxTranslate ||
        device.dx() != std::round(device.dx()) || device.dy() != std::round(device.dy()))
        return false;
    // The columns the rounded parts of either side reach into; the straight
    // middle between them is filled row by row.
    if (int(std::floor(left + s + r)) + 1 > int(std::floor(right - s - r))) return false;
    traceLeftEdge(rect, r, s);

    const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // How much of row y the shape covers top to bottom.
    const auto rowAlpha = [&](int y) {
        const qreal covered = std::clamp(std::min<qreal>(y + 1, base) - std::max<qreal>(y, top), 0.0, 1.0);
        return int(covered * 255 + 0.5);
    };
    // Opaque black but for the holes.
    const auto fillBlack = [&](const QRect& part) {
        pieces_.assign(1, part);
        for (const QRect& hole : holes) cutAway(pieces_, hole);
        for (const QRect& piece : pieces_) painter.fillRect(piece, Qt::black);
    };
    const auto fillRows = [&](int x0, int x1, int y0, int y1) {
        if (x0 >= x1) return;
        for (int y = y0; y < y1;) {
            const int alpha = rowAlpha(y);
            int until = y + 1;
            while (until < y1 && rowAlpha(until) == alpha) ++until;
            if (alpha == 255)
                fillBlack(QRect(x0, y, x1 - x0, until - y));
            else if (alpha > 0)
                painter.fillRect(QRect(x0, y, x1 - x0, until - y), QColor(0, 0, 0, alpha));
            y = until;
        }
    };
    // Rows [y0, y1) where the left edge runs from x = from to x = to: a
    // picture of each side's rounded part and the middle between them.
    const int middle = int(std::lround(left + right));
    const bool onWholePixel = left + right == middle;
    const auto rounded = [&](int y0, int y1, qreal from, qreal to) {
        if (y0 >= y1) return;
        const int x0 = int(std::floor(from)), x1 = int(std::floor(to)) + 1;
        // The right side is the left one mirrored about the middle.
        const int m0 = int(std::floor(left + right - to)), m1 = int(std::floor(left + right - from)) + 1;
        if (!onWholePixel) {
            cover(x0, x1, y0, y1, 0, false);
            painter.drawImage(QPoint(x0, y0), patch_, QRect(0, 0, x1 - x0, y1 - y0));
            cover(m0, m1, y0, y1, m0 + m1 - left - right, true);
            painter.drawImage(QPoint(m0, y0), patch_, QRect(0, 0, m1 - m0, y1 - y0));
            fillRows(x1, m0, y0, y1);
            return;
        }
        // A middle on a pixel boundary mirrors whole pixels: the right side's
        // column x is the left side's column middle - 1 - x, computed once.
        const int c0 = std::min(x0, middle - m1), c1 = std::max(x1, middle - m0);
        cover(c0, c1, y0, y1, 0, false);
        painter.drawImage(QPoint(x0, y0), patch_, QRect(x0 - c0, 0, x1 - x0, y1 - y0));
        const int w = m1 - m0, rows = y1 - y0;
        if (mirror_.width() < w || mirror_.height() < rows)
            mirror_ = QImage(std::max(w, mirror_.width()), std::max(rows, mirror_.height()),
                             QImage::Format_ARGB32_Premultiplied);
        const int from0 = middle - 1 - m0 - c0;  // the left column of the right side's first
        for (int y = 0; y < rows; ++y) {
            const auto* in = reinterpret_cast<const quint32*>(patch_.constScanLine(y)) + from0;
            auto* out = reinterpret_cast<quint32*>(mirror_.scanLine(y));
            for (int x = 0; x < w; ++x) out[x] = in[-x];
        }
        painter.drawImage(QPoint(m0, y0), mirror_, QRect(0, 0, w, rows));
        fillRows(x1, m0, y0, y1);
    };
    const int shoulderEnd = int(std::ceil(top + s)), cornerStart = int(std::floor(base - r));
    if (shoulderEnd >= cornerStart) {
        rounded(int(std::floor(top)), int(std::ceil(base)), left, left + s + r);
    } else {
        rounded(int(std::floor(top)), shoulderEnd, left, left + s);
        rounded(cornerStart, int(std::ceil(base)), left + s, left + s + r);
        // Between them the sides are straight: one column each partly covered.
        const qreal sideLeft = left + s, sideRight = right - s;
        const int l = int(std::floor(sideLeft)), rr = int(std::floor(sideRight));
        const int rows = cornerStart - shoulderEnd;
        // A column goes on as a picture: Qt hands a translucent fill of many
        // rows to its thread pool, whose wake-ups cost more than the fill.
        const auto column = [&](int x, qreal covered) {
            const auto alpha = quint32(covered * 255 + 0.5);
            if (patch_.height() < rows)
                patch_ = QImage(std::max(1, patch_.width()), rows, QImage::Format_ARGB32_Premultiplied);
            uchar* bits = patch_.bits();
            for (int y = 0; y < rows; ++y)
                reinterpret_cast<quint32*>(bits + y * patch_.bytesPerLine())[0] = alpha << 24;
            painter.drawImage(QPoint(x, shoulderEnd), patch_, QRect(0, 0, 1, rows));
        };
        int from = l;
        if (sideLeft > l) {
            column(l, 1 - (sideLeft - l));
            from = l + 1;
        }
        if (sideRight > rr) column(rr, sideRight - rr);
        fillBlack(QRect(from, shoulderEnd, rr - from, rows));
    }
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
    return true;
}

}  // namespace pelmar
