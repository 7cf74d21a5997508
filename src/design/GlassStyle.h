#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <optional>

class QPainter;

namespace pelmar {

// How a small control inside a glass panel shows its state.
enum class GlassState { rest, hover, active, accent };

// The flat look of a control's own surface: what a layer-backed view would
// carry as background and border. Controls keep one and paint it.
struct GlassLayer {
    QColor background = Qt::transparent;
    qreal borderWidth = 0;
    QColor border = Qt::transparent;
    qreal cornerRadius = 0;  // left to the control

    // Fills and outlines `rect` (the border lies inside it).
    void paint(QPainter& painter, const QRectF& rect) const;
    bool operator==(const GlassLayer&) const = default;
};

namespace GlassStyle {

// The colours of the drawn glass for one state.
struct Parts {
    QColor top;
    QColor bottom;
    QColor edge;
    qreal highlight = 0;
    std::optional<QColor> glow;
    bool operator==(const Parts&) const = default;
};
Parts parts(GlassState state);

// Sets the layer's background and border for a state (no state: clear). An
// absent layer is left alone. The corner radius is the caller's.
void apply(GlassLayer* layer, std::optional<GlassState> state);

// Draws the glass rounded rectangle: optional glow, a two-colour gradient
// with `top` at the visual top, a 1 pt edge and a brighter upper half of it.
// `flipped` says whether the painter's y axis points down (Qt's own) or up.
void paint(QPainter& painter, const QRectF& rect, qreal radius, GlassState state, bool flipped);

// A rectangle with round corners, or a plain one when the radius is zero.
QPainterPath roundedPath(const QRectF& rect, qreal radius);

}  // namespace GlassStyle

// One drop-target card: an icon above a title inside a rounded card.
namespace DropCard {

// `icon` (null for none) is drawn at its own size, tinted like the title;
// `active` marks the card a drag is targeting. The painter's y axis points down.
void draw(QPainter& painter, const QRectF& rect, const QString& title, const QImage& icon,
          bool active);

}  // namespace DropCard

}  // namespace pelmar
