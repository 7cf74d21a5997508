/*
 * Paints the surfaces of small controls and drop cards with plain QPainter calls. There are two
 * separate looks per GlassState: apply() fills in a flat GlassLayer that the control paints later,
 * while paint() draws the full glass at once from the colours parts() returns. Both build their
 * outlines with roundedPath(), as strokes inset by half their width so that they stay inside the
 * given rectangle. The painting functions save and restore the painter, so callers keep their pen,
 * brush and clip.
 */
#include "design/GlassStyle.h"

#include "design/core/Palette.h"
#include "design/core/Shadow.h"
#include "design/core/Theme.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainterPath>
#include <cmath>

namespace pelmar {

namespace {

QColor white(qreal alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// Draws the shadow a fill of `path` would cast: blurred, no offset.
void drawGlow(QPainter& painter, const QPainterPath& path, const QColor& color, qreal blur) {
    Shadow::paint(painter, path, color, blur);
}

}  // namespace

void GlassLayer::paint(QPainter& painter, const QRectF& rect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (background.alpha() > 0)
        painter.fillPath(GlassStyle::roundedPath(rect, cornerRadius), background);
    if (borderWidth > 0 && border.alpha() > 0) {
        // A stroke is centred on its path, so the path moves in by half the width. With width 1
        // and corner radius 8 it is inset 0.5 and gets radius 7.5, which keeps the two curves
        // concentric.
        const qreal in = borderWidth / 2;
        painter.setPen(QPen(border, borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(GlassStyle::roundedPath(rect.adjusted(in, in, -in, -in),
                                     std::max<qreal>(0, cornerRadius - in)));
    }
    painter.restore();
}

namespace GlassStyle {

// The fourth value is the alpha of the white highlight. The last one is the glow, which rest and
// hover lack.
Parts parts(GlassState state) {
    switch (state) {
    case GlassState::rest:
        return {white(0.12), white(0.045), white(0.13), 0.14, std::nullopt};
    case GlassState::hover:
        return {white(0.19), white(0.08), white(0.22), 0.2, std::nullopt};
    case GlassState::active:
        return {white(0.32), white(0.14), white(0.40), 0.32, white(0.22)};
    case GlassState::accent:
        break;
    }
    // Accent is worked out after the switch, so the function returns on every path while the
    // switch still names each state.
    const QColor& accent = Theme::accent();
    return {withAlpha(accent, 0.36), withAlpha(accent, 0.16), withAlpha(accent, 0.95), 0.3,
            withAlpha(accent, 0.38)};
}

void apply(GlassLayer* layer, std::optional<GlassState> state) {
    if (!layer)
        return;
    // The width is 1 in every state; a transparent border is what hides the outline, as
    // GlassLayer::paint skips it at zero alpha.
    layer->borderWidth = 1;
    if (!state || *state == GlassState::rest) {
        layer->background = Qt::transparent;
        layer->border = Qt::transparent;
    } else if (*state == GlassState::hover) {
        layer->background = Palette::hairline();
        layer->border = Qt::transparent;
    } else {
        // Active and accent share this branch, so the flat look does not tell them apart.
        layer->background = QColor(255, 255, 255, 20);
        layer->border = Palette::hairlineStrong();
    }
}

void paint(QPainter& painter, const QRectF& rect, qreal radius, GlassState state, bool flipped) {
    const Parts p = parts(state);
    const QPainterPath path = GlassStyle::roundedPath(rect, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    if (p.glow) {
        // The glow is the shadow that the fill with `bottom` casts, and a
        // shadow takes the alpha of what is drawn: glow alpha times fill alpha.
        QColor shadow = *p.glow;
        // For the active state this is 0.22 * 0.14, about 0.03.
        shadow.setAlphaF(p.glow->alphaF() * p.bottom.alphaF());
        drawGlow(painter, path, shadow, 11);
        // The gradient is painted over this fill, so glowing states come out denser: at the bottom
        // of an active control, 0.14 over 0.14 gives about 0.26.
        painter.fillPath(path, p.bottom);
    }

    // Gradient along y from minY to maxY; `top` lands at the visual top.
    QLinearGradient gradient(QPointF(rect.left(), rect.top()), QPointF(rect.left(), rect.bottom()));
    // Stop 0 is the smallest y, which is the visual top only when y points down; the two colours
    // swap otherwise.
    gradient.setColorAt(0, flipped ? p.top : p.bottom);
    gradient.setColorAt(1, flipped ? p.bottom : p.top);
    painter.fillPath(path, gradient);

    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath edge = GlassStyle::roundedPath(inner, std::max<qreal>(0, radius - 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(p.edge, 1));
    painter.drawPath(edge);

    const qreal half = rect.height() / 2;
    // Keeps the highlight to the visually upper half: the smaller y values when flipped, the
    // larger ones when not. Intersecting preserves a clip the caller has already set.
    painter.setClipRect(QRectF(rect.left(), flipped ? rect.top() : rect.center().y(),
                               rect.width(), half),
                        Qt::IntersectClip);
    painter.setPen(QPen(white(p.highlight), 1));
    // The same path is stroked a second time, so the highlight adds to the edge colour instead of
    // replacing it.
    painter.drawPath(edge);
    painter.restore();
}

}  // namespace GlassStyle

namespace DropCard {

void draw(QPainter& painter, const QRectF& rect, const QString& title, const QImage& icon,
          bool active) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The inset of 1 leaves room for the outer half of the 2 pt active stroke, which then ends
    // exactly at `rect`.
    const QRectF card = rect.adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(card, 16, 16);
    const QColor& accent = Theme::accent();
    painter.fillPath(path, active ? withAlpha(accent, 0.3) : Theme::Fill::card());
    painter.setPen(active ? QPen(accent, 2) : QPen(Theme::Fill::cardStroke(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    const QColor ink = active ? accent : Theme::Ink::secondary();
    const QFont font = Theme::Font::label.font();
    const QFontMetricsF metrics(font);
    const qreal tw = metrics.horizontalAdvance(title);
    const qreal th = metrics.height();
    // A 26 pt icon slot, a 12 pt gap and the title line, centred as one block;
    // the slot counts even without an icon.
    const qreal blockTop = rect.center().y() - (38 + th) / 2;
    if (!icon.isNull()) {
        // Measured in points, not pixels: a 52 px icon with a pixel ratio of 2 counts as 26 and
        // fills the slot exactly.
        const QSizeF size = icon.deviceIndependentSize();
        painter.drawImage(QPointF(rect.center().x() - size.width() / 2,
                                  blockTop + (26 - size.height()) / 2),
                          Theme::tinted(icon, ink));
    }
    painter.setFont(font);
    painter.setPen(ink);
    // drawText takes the baseline, hence the added ascent. With the centre at y = 100 and a line
    // height of 16, the block runs from 73 to 127: the icon slot is 73 to 99 and the title starts
    // at 111.
    painter.drawText(QPointF(rect.center().x() - tw / 2, blockTop + 38 + metrics.ascent()), title);
    painter.restore();
}

}  // namespace DropCard

// A negative radius also gives the plain rectangle.
QPainterPath GlassStyle::roundedPath(const QRectF& rect, qreal radius) {
    QPainterPath path;
    if (radius > 0)
        path.addRoundedRect(rect, radius, radius);
    else
        path.addRect(rect);
    return path;
}

}  // namespace pelmar
