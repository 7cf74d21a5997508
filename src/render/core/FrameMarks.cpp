// The drawn marks of a frame: arrows, shapes, pen strokes, text and counters.
#include "render/core/FrameRecipe.h"

#include "annotate/core/MarkRenderer.h"
#include "annotate/core/MarkText.h"
#include "render/core/OutputSpace.h"

#include <QPainter>
#include <QPainterPath>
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

// One mark at full opacity.
void drawOpaque(const Mark& mark, QPainter& painter) {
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

}  // namespace

void FrameRecipe::draw(const Mark& mark, QPainter& painter, double opacity) {
    if (!(opacity > 0) || mark.kind == Mark::Kind::blur) return;
    if (opacity >= 1) {
        drawOpaque(mark, painter);
        return;
    }
    // The layer covers what the mark can paint and the painter can reach, in device pixels.
    const QPaintDevice* device = painter.device();
    const double ratio = device->devicePixelRatio();
    const QTransform toDevice = painter.deviceTransform();
    QRectF visible(0, 0, device->width() * ratio, device->height() * ratio);
    if (painter.hasClipping()) visible &= toDevice.mapRect(painter.clipBoundingRect());
    const QRect area = (toDevice.mapRect(reach(mark, device)) & visible).toAlignedRect();
    if (area.isEmpty()) return;
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) return;
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setTransform(toDevice * QTransform::fromTranslate(-area.left(), -area.top()));
        if (painter.hasClipping()) p.setClipPath(painter.clipPath());
        drawOpaque(mark, p);
    }
    painter.save();
    painter.setViewTransformEnabled(false);
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    painter.setClipping(false);  // the layer is clipped already
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(QRectF(area), layer);
    painter.restore();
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
            painter->setTransform(transform);
        }
        painter->save();
        draw(drawn.mark, *painter, opacity);
        painter->restore();
    }
}

}  // namespace pelmar
