// The drawn marks of a frame: arrows, shapes, pen strokes, text and counters.
#include "render/core/FrameRecipe.h"

#include "annotate/core/MarkRenderer.h"
#include "annotate/core/MarkText.h"
#include "render/core/OutputSpace.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

// The font, size and top-left corner of a text mark: its left edge on
// `from`, the whole block centred vertically on it.
struct TextLayout {
    QFont font;
    QSizeF size;
    QPointF topLeft;
};

TextLayout textLayout(const Mark& mark, const QPaintDevice* device) {
    TextLayout layout{MarkText::font(MarkRenderer::textSize(mark.width), device), {}, {}};
    layout.size = MarkText::size(mark.text, layout.font, device);
    layout.topLeft = QPointF(mark.from.x(), mark.from.y() - layout.size.height() / 2);
    return layout;
}

// Everything a mark can paint, in mark coordinates: its bounds grown by an
// arrow head's reach (which covers round caps and wide strokes too).
QRectF reach(const Mark& mark, const QPaintDevice* device) {
    if (mark.kind == Mark::Kind::text) {
        const TextLayout layout = textLayout(mark, device);
        const double m = 0.25 * layout.size.height() + 2;  // italic overhang and antialiasing
        return QRectF(layout.topLeft, layout.size).adjusted(-m, -m, m, m);
    }
    const double m = MarkRenderer::arrowHeadLength(mark.width) + 2;
    return mark.bounds().adjusted(-m, -m, m, m);
}

}  // namespace

void FrameRecipe::draw(const Mark& mark, QPainter& painter) {
    switch (mark.kind) {
    case Mark::Kind::blur: return;
    case Mark::Kind::text: {
        if (mark.text.isEmpty()) return;
        const TextLayout layout = textLayout(mark, painter.device());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(mark.color);
        MarkText::draw(painter, layout.topLeft, mark.text, layout.font);
        return;
    }
    default: MarkRenderer::render({mark}, painter, QImage());
    }
}

void FrameRecipe::drawMarks(QImage& frame, double t, const QRectF& zoom, QSizeF screen) const {
    const QRectF f = OutputSpace::flipped(stage_.frame, stage_.outputSize.height());
    // Mark coordinates onto the zoomed picture: the same screen pixel lands in the same place.
    QTransform transform;
    transform.translate(f.left(), f.top());
    transform.scale(f.width() / (zoom.width() * screen.width()), f.height() / (zoom.height() * screen.height()));
    transform.translate(-zoom.left() * screen.width(), -zoom.top() * screen.height());

    std::optional<QPainter> painter;
    for (const Drawn& drawn : marks_) {
        if (drawn.mark.kind == Mark::Kind::blur) continue;
        const double opacity = drawn.timed.opacity(t);
        if (!(opacity > 0)) continue;
        if (!painter) {
            painter.emplace(&frame);
            painter->setClipRect(f);
        }
        if (opacity >= 1) {
            painter->save();
            painter->setTransform(transform);
            draw(drawn.mark, *painter);
            painter->restore();
            continue;
        }
        // A fading mark fades as one picture: where its parts overlap (an
        // arrow's shaft under its head, a counter's label on its disc) it
        // must not show through itself.
        const QRect area = transform.mapRect(reach(drawn.mark, &frame)).toAlignedRect() & f.toAlignedRect() &
                           frame.rect();
        if (area.isEmpty()) continue;
        QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
        if (layer.isNull()) continue;
        layer.fill(Qt::transparent);
        {
            QPainter p(&layer);
            p.translate(-area.topLeft());
            p.setClipRect(f);
            p.setTransform(transform, true);
            draw(drawn.mark, p);
        }
        painter->setOpacity(opacity);
        painter->drawImage(area.topLeft(), layer);
        painter->setOpacity(1);
    }
}

}  // namespace pelmar
