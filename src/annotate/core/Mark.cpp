/*
 * Gives annotation marks their stored names, hit rectangle, dragging and selection frame. The
 * rectangle is worked out afresh from the mark's kind and geometry on each call, so a drag needs
 * to change only the points, and the next frame drawn follows. Text is measured at the size the
 * renderer uses.
 */
#include "annotate/core/Mark.h"

#include "annotate/core/MarkRenderer.h"
#include "annotate/core/MarkText.h"
#include "design/core/Theme.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

// Indexed by the enum's value, so the order must be that of Mark::Kind; changing a string breaks
// the reading of projects already stored.
constexpr std::array<const char16_t*, 7> kRawKinds{u"arrow", u"rect", u"ellipse", u"pen",
                                                   u"text",  u"blur", u"counter"};

}  // namespace

QString rawValue(Mark::Kind kind) { return QString::fromUtf16(kRawKinds[std::size_t(kind)]); }

std::optional<Mark::Kind> markKind(QStringView raw) {
    for (Mark::Kind kind : kAllMarkKinds)
        if (raw == QStringView(kRawKinds[std::size_t(kind)])) return kind;
    return std::nullopt;
}

bool hasEndpoints(Mark::Kind kind) {
    return kind == Mark::Kind::arrow || kind == Mark::Kind::rect || kind == Mark::Kind::ellipse ||
           kind == Mark::Kind::blur;
}

QRectF Mark::bounds() const {
    QRectF box;
    switch (kind) {
    case Kind::counter: {
        // Wider than the disc the renderer draws, max(13, 2.6 * width): at width 10 the disc has
        // radius 26 and this box reaches 30 from the centre, before the margin.
        const double r = std::max(16.0, 3 * width);
        box = QRectF(from.x() - r, from.y() - r, 2 * r, 2 * r);
        break;
    }
    case Kind::text: {
        const QFont font = MarkText::font(MarkRenderer::textSize(width));
        const double hX = MarkText::lineHeight(font);
        const QSizeF size = MarkText::size(text, font);
        // `from` lies at the left end of the first line's middle, hence half a line up; the
        // minimums leave an empty label a box to grab.
        box = QRectF(from.x(), from.y() - hX / 2, std::max(size.width(), 8.0), std::max(size.height(), hX));
        break;
    }
    case Kind::pen: {
        // Returns before the margin is added, so an empty stroke gets no grab area.
        if (points.isEmpty()) return {};
        double left = points.front().x(), right = left, top = points.front().y(), bottom = top;
        for (const QPointF& p : points) {
            left = std::min(left, p.x());
            right = std::max(right, p.x());
            top = std::min(top, p.y());
            bottom = std::max(bottom, p.y());
        }
        box = QRectF(left, top, right - left, bottom - top);
        break;
    }
    case Kind::arrow:
    case Kind::rect:
    case Kind::ellipse:
    case Kind::blur:
        box = QRectF(std::min(from.x(), to.x()), std::min(from.y(), to.y()), std::abs(to.x() - from.x()),
                     std::abs(to.y() - from.y()));
        break;
    }
    const double m = std::max(6.0, width);
    return box.adjusted(-m, -m, m, m);
}

void Mark::drag(Handle handle, QPointF point, QPointF delta) {
    switch (handle) {
    case Handle::start: from = point; break;
    case Handle::end: to = point; break;
    case Handle::body:
        from += delta;
        to += delta;
        for (QPointF& p : points) p += delta;
        break;
    }
}

void Mark::drawSelection(QPainter& painter, double scale) const {
    // Zero, negative or NaN scales count as 1, which keeps the divisions below finite.
    const double s = scale > 0 ? scale : 1;
    painter.save();
    // Qt counts dash lengths in pen widths: 4 on and 3 off at width 1/s.
    QPen frame(Theme::accent(), 1 / s, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    frame.setDashPattern({4, 3});
    frame.setDashOffset(0);
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(bounds());
    if (hasEndpoints(kind)) {
        painter.setPen(QPen(Theme::accent(), 1 / s, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::white);
        // At scale 2 a side is 3.5 image pixels, which is 7 on the screen.
        const double side = 7 / s;
        for (const QPointF& p : {from, to})
            painter.drawRect(QRectF(p.x() - side / 2, p.y() - side / 2, side, side));
    }
    painter.restore();
}

}  // namespace pelmar
