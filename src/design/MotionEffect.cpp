/*
 * Draws a picture of the effect's source with fade, offset, scale and blur applied. The setters
 * store a value and ask for a redraw; offset and blur also change the area, so those two go
 * through updateBoundingRect(). boundingRectFor() has to make room for the shift and the blur that
 * draw() paints.
 */
#include "design/MotionEffect.h"

#include "design/core/Shadow.h"

#include <QPainter>
#include <cmath>

namespace pelmar {

MotionEffect::MotionEffect(QObject* parent) : QGraphicsEffect(parent) {}

void MotionEffect::setOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

void MotionEffect::setOffset(QPointF offset) {
    offset_ = offset;
    updateBoundingRect();
}

void MotionEffect::setScale(qreal scale) {
    scale_ = scale;
    update();
}

void MotionEffect::setBlur(qreal radius) {
    blur_ = std::max<qreal>(0, radius);
    updateBoundingRect();
}

// A 100 x 40 rect at the origin with offset (0, 10) and reach 6 gives x -6 to 106 and y 0 to 56.
QRectF MotionEffect::boundingRectFor(const QRectF& rect) const {
    const qreal reach = Shadow::reach(blur_);
    return rect.united(rect.translated(offset_).adjusted(-reach, -reach, reach, reach));
}

void MotionEffect::draw(QPainter* painter) {
    if (opacity_ <= 0)
        return;
    // Always from a picture (see GlowEffect). It comes in the painter's transformed coordinates at the
    // device's pixel ratio: draw it with no world transform.
    QPoint origin;
    const QPixmap picture = sourcePixmap(Qt::DeviceCoordinates, &origin, QGraphicsEffect::NoPad);
    if (picture.isNull())
        return;
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->setOpacity(painter->opacity() * opacity_);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, scale_ != 1);
    const qreal dpr = picture.devicePixelRatio();
    QRectF target(QPointF(origin), QSizeF(picture.size()) / dpr);
    const QPointF centre = target.center();
    // Scales about the centre first, then adds the offset unscaled. Padding is equal on all sides,
    // so a padded rect keeps this centre.
    auto place = [&](QRectF r) {
        r = QRectF(centre + (r.topLeft() - centre) * scale_, r.size() * scale_);
        return r.translated(offset_);
    };
    if (blur_ > 0) {
        // Whole device pixels, rounded up: reach 10.2 at ratio 2 gives 21, which `r` turns back
        // into 10.5.
        const int pad = int(std::ceil(Shadow::reach(blur_) * dpr));
        QImage padded(picture.size() + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
        padded.fill(Qt::transparent);
        {
            QPainter p(&padded);
            p.drawPixmap(QPoint(pad, pad), picture);
        }
        Shadow::blur(padded, blur_ / 2 * dpr);
        padded.setDevicePixelRatio(dpr);
        const qreal r = pad / dpr;
        painter->drawImage(place(target.adjusted(-r, -r, r, r)), padded);
    } else {
        painter->drawPixmap(place(target), picture, QRectF(picture.rect()));
    }
    painter->restore();
}

}  // namespace pelmar
