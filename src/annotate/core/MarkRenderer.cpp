/*
 * Draws a list of marks, setting up a stroke pen for each and handing the kinds that need more to
 * helpers. Blur marks take a separate path: their rectangle is cut to the image, averaged block by
 * block into a new image and painted back over the same pixels. Each mark runs between a save and
 * a restore, so helpers may change pen and brush freely.
 */
#include "annotate/core/MarkRenderer.h"

#include "annotate/core/MarkText.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pelmar::MarkRenderer {

namespace {

// A drag up or to the left leaves `to` before `from`; normalizing gives the same shape for both
// directions.
QRectF spanned(const Mark& m) { return QRectF(m.from, m.to).normalized(); }

void drawArrow(const Mark& m, QPainter& painter) {
    const ArrowGeometry arrow = arrowGeometry(m);
    // Drawn first with the round-capped pen, whose end the head then covers; a shaft drawn to the
    // tip would let the cap stick out beyond it.
    painter.drawLine(m.from, arrow.shaftEnd);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m.color);
    painter.drawPolygon(arrow.head, 3, Qt::WindingFill);
}

void drawCounter(const Mark& m, QPainter& painter) {
    const double r = counterRadius(m.width);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m.color);
    painter.drawEllipse(m.from, r, r);
    if (m.text.isEmpty()) return;
    const QFont font = MarkText::font(counterLabelSize(m.width), painter.device());
    // Measured on the device the font was made for, as otherwise the label could sit off the
    // disc's centre.
    const QSizeF size = MarkText::size(m.text, font, painter.device());
    painter.setPen(Qt::white);
    MarkText::draw(painter, m.from - QPointF(size.width() / 2, size.height() / 2), m.text, font);
}

void drawText(const Mark& m, QPainter& painter) {
    if (m.text.isEmpty()) return;
    const QFont font = MarkText::font(textSize(m.width), painter.device());
    const double hX = MarkText::lineHeight(font, painter.device());
    painter.setPen(m.color);
    // Must match the half-line shift in Mark::bounds, which places the hit rectangle.
    MarkText::draw(painter, QPointF(m.from.x(), m.from.y() - hX / 2), m.text, font);
}

// For each of n pixels, the block whose span holds the pixel's centre.
std::vector<int> blockOfPixel(int n, double block) {
    std::vector<int> index(static_cast<std::size_t>(n));
    // With block 7.5, pixel 6 gives 6.5 / 7.5, block 0, and pixel 7 gives 7.5 / 7.5, block 1;
    // blocks of 7 and 8 pixels alternate, so no drift builds up.
    for (int i = 0; i < n; ++i) index[std::size_t(i)] = int((i + 0.5) / block);
    return index;
}

}  // namespace

ArrowGeometry arrowGeometry(const Mark& m) {
    // A click without a drag leaves from == to; atan2(0, 0) points it along +x.
    const double theta = std::atan2(m.to.y() - m.from.y(), m.to.x() - m.from.x());
    const double length = arrowHeadLength(m.width);
    const auto along = [&](double angle, double distance) {
        return m.to + QPointF(std::cos(angle), std::sin(angle)) * distance;
    };
    // For width 5 the head length is 16: an arrow ending at (100, 0) along +x has its shaft stop
    // at x = 86.4 and its wings near (86.5, 8.6) and (86.5, -8.6).
    return {along(theta, -kArrowShaftInset * length),
            {m.to, along(theta + kArrowHeadAngle, length), along(theta - kArrowHeadAngle, length)}};
}

double pixelBlock(QSize area) { return std::max(6.0, 0.125 * std::min(area.width(), area.height())); }

QImage pixellated(const QImage& source, const QRectF& rect, QRect* area) {
    const QRect r = rect.normalized().toAlignedRect() & source.rect();
    // Set even when a null image follows, so the caller must test the image and not the area.
    if (area) *area = r;
    if (r.width() <= 2 || r.height() <= 2) return {};
    // Premultiplied pixels weigh colour by opacity, so fully transparent ones add nothing to a
    // block's colour.
    const QImage piece = source.copy(r).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(r.size(), QImage::Format_ARGB32_Premultiplied);
    if (piece.isNull() || out.isNull()) return {};

    const double block = pixelBlock(r.size());
    const std::vector<int> column = blockOfPixel(r.width(), block);
    const int columns = column.back() + 1;
    std::vector<std::uint64_t> sums(std::size_t(columns) * 4);
    std::vector<std::uint32_t> means(static_cast<std::size_t>(columns));
    std::vector<std::uint32_t> rowPixels(std::size_t(r.width()));

    // One band of rows sharing a block row at a time: sum, then write the means.
    int y0 = 0;
    while (y0 < r.height()) {
        // The rule of blockOfPixel applied to rows, so blocks have the same side both ways.
        const int band = int((y0 + 0.5) / block);
        int y1 = y0;
        while (y1 < r.height() && int((y1 + 0.5) / block) == band) ++y1;
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = y0; y < y1; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(piece.constScanLine(y));
            for (int x = 0; x < r.width(); ++x) {
                std::uint64_t* s = &sums[std::size_t(column[std::size_t(x)]) * 4];
                const QRgb p = line[x];
                s[0] += qAlpha(p);
                s[1] += qRed(p);
                s[2] += qGreen(p);
                s[3] += qBlue(p);
            }
        }
        int x0 = 0;
        for (int c = 0; c < columns; ++c) {
            int x1 = x0;
            while (x1 < r.width() && column[std::size_t(x1)] == c) ++x1;
            // Never zero: a block is at least 6 pixels wide, so each index up to the last holds a
            // pixel.
            const std::uint64_t n = std::uint64_t(x1 - x0) * std::uint64_t(y1 - y0);
            const std::uint64_t* s = &sums[std::size_t(c) * 4];
            // Rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
            const auto mean = [n](std::uint64_t v) { return int((v + n / 2) / n); };
            means[std::size_t(c)] = qRgba(mean(s[1]), mean(s[2]), mean(s[3]), mean(s[0]));
            x0 = x1;
        }
        for (int x = 0; x < r.width(); ++x) rowPixels[std::size_t(x)] = means[std::size_t(column[std::size_t(x)])];
        for (int y = y0; y < y1; ++y)
            std::copy(rowPixels.begin(), rowPixels.end(), reinterpret_cast<QRgb*>(out.scanLine(y)));
        y0 = y1;
    }
    return out;
}

void pixellate(const QRectF& rect, const QImage& source, QPainter& painter) {
    QRect area;
    const QImage patch = pixellated(source, rect, &area);
    if (!patch.isNull()) painter.drawImage(QPointF(area.topLeft()), patch);
}

void render(const QList<Mark>& marks, QPainter& painter, const QImage& source) {
    if (!painter.isActive()) return;
    for (const Mark& m : marks) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m.color, m.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        switch (m.kind) {
        case Mark::Kind::arrow: drawArrow(m, painter); break;
        case Mark::Kind::rect: painter.drawRect(spanned(m)); break;
        case Mark::Kind::ellipse: painter.drawEllipse(spanned(m)); break;
        case Mark::Kind::pen:
            if (m.points.size() >= 2) painter.drawPolyline(m.points.constData(), int(m.points.size()));
            break;
        case Mark::Kind::blur: pixellate(spanned(m), source, painter); break;
        case Mark::Kind::counter: drawCounter(m, painter); break;
        case Mark::Kind::text: drawText(m, painter); break;
        }
        painter.restore();
    }
}

}  // namespace pelmar::MarkRenderer
