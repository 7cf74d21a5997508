/*
 * Builds up a glass look from translucent fills inside one rounded path, then strokes two outlines
 * on top. The drawing sits in the static paintGlass(), which takes everything it needs as
 * arguments; paintEvent() just passes it the widget's own values. The order of the layers matters,
 * because each one blends with those below. GlassSurface adds a layout that stretches one content
 * widget over the glass.
 */
#include "design/GlassView.h"

#include "design/GlassStyle.h"
#include "design/core/Theme.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// Without a blur behind it the glass needs a body of its own: the material
// decides how dark and how dense it is.
QColor materialBase(GlassMaterial material) {
    switch (material) {
    case GlassMaterial::hudWindow:
        return QColor::fromRgbF(0.105f, 0.105f, 0.115f, 0.86f);
    case GlassMaterial::underWindowBackground:
        break;
    }
    return QColor::fromRgbF(0.125f, 0.125f, 0.135f, 0.82f);
}

}  // namespace

GlassView::GlassView(qreal radius, GlassMaterial material, QWidget* parent)
    : QWidget(parent), radius_(radius), material_(material),
      border_(QColor::fromRgbF(1, 1, 1, 0.11f)) {
    // Leaves the corners outside the rounded body see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void GlassView::setBorderColor(const QColor& color) {
    border_ = color;
    update();
}

void GlassView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintGlass(painter, rect(), radius_, material_, border_);
}

void GlassView::paintGlass(QPainter& painter, const QRectF& rect, qreal radius,
                           GlassMaterial material, const QColor& border) {
    if (rect.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath body = GlassStyle::roundedPath(rect, radius);
    painter.setClipPath(body);

    painter.fillPath(body, materialBase(material));
    // Half-opaque over the base, this raises the body's alpha from 0.86 to 0.93 for hudWindow and
    // from 0.82 to 0.91 for the other material.
    painter.fillPath(body, QColor::fromRgbF(0.03f, 0.03f, 0.04f, 0.5f));  // tint

    QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
    sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.085f));
    // In a view 100 high the light fades out at y = 45, and from there the shade deepens towards
    // the bottom edge.
    sheen.setColorAt(0.45, QColor::fromRgbF(1, 1, 1, 0));
    sheen.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.14f));
    painter.fillPath(body, sheen);

    painter.setOpacity(0.035);
    painter.fillPath(body, QBrush(Theme::grainTile()));
    // Without this the outlines below would be drawn at 3.5 % too.
    painter.setOpacity(1);

    // Both outlines lie inside the bounds: a 1 pt line centred 0.5 pt in.
    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, 1));
    painter.drawPath(GlassStyle::roundedPath(inner, std::max<qreal>(0, radius - 0.5)));

    QLinearGradient rim(rect.topLeft(), rect.bottomLeft());
    rim.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.26f));
    rim.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0.04f));
    // A gradient brush in the pen makes the stroke itself fade downwards, from 0.26 to 0.04, over
    // the even border beneath it.
    painter.setPen(QPen(QBrush(rim), 1));
    painter.drawPath(GlassStyle::roundedPath(inner, radius));
    painter.restore();
}

GlassSurface::GlassSurface(qreal radius, GlassMaterial material, QWidget* content, QWidget* parent)
    : GlassView(radius, material, parent), content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Null content is allowed and leaves bare glass. Otherwise the layout makes the widget a child
    // of this surface, which then deletes it.
    if (content)
        layout->addWidget(content);
}

}  // namespace pelmar
