/*
 * Draws a playback surface's current frame into a widget, centred with its proportions kept. The
 * surface's changed signal asks for a repaint, and paintEvent then fetches the frame and places it
 * with fitted(). In the other direction, a resize sends the widget's height in device pixels to
 * the surface. The surface is held through a QPointer, which turns null if it is destroyed first,
 * so painting and reporting test it before use.
 */
#include "video-editor/PlayerSurfaceView.h"

#include "video-editor/core/PlaybackEngine.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pelmar {

PlayerSurfaceView::PlayerSurfaceView(PlayerSurface* surface, QWidget* parent) : QWidget(parent), surface_(surface) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (surface_) connect(surface_, &PlayerSurface::changed, this, qOverload<>(&QWidget::update));
}

QRectF PlayerSurfaceView::fitted(QSizeF frame, QSizeF view) {
    if (frame.isEmpty() || view.isEmpty()) return {};
    // The smaller ratio wins: a 1920 x 1080 frame in a 960 x 600 view scales by 0.5 to 960 x 540
    // and starts 30 from the top.
    const double scale = std::min(view.width() / frame.width(), view.height() / frame.height());
    const QSizeF size = frame * scale;
    return QRectF(QPointF((view.width() - size.width()) / 2, (view.height() - size.height()) / 2), size);
}

void PlayerSurfaceView::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

void PlayerSurfaceView::reportHeight() {
    if (surface_) surface_->setPixelHeight(int(std::lround(height() * devicePixelRatioF())));
}

void PlayerSurfaceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reportHeight();
}

void PlayerSurfaceView::paintEvent(QPaintEvent*) {
    if (!surface_) return;
    const QImage frame = surface_->frame();
    if (frame.isNull()) return;
    const double ratio = devicePixelRatioF();
    const QRectF target = fitted(QSizeF(frame.size()) / ratio, QSizeF(size()));
    QPainter painter(this);
    if (cornerRadius_ > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(clip);
    }
    // A frame made at the shown size is copied as it is; any other is scaled smoothly.
    const QSizeF pixels = target.size() * ratio;
    if (std::abs(pixels.width() - frame.width()) < 1.5 && std::abs(pixels.height() - frame.height()) < 1.5) {
        QImage shown = frame;
        shown.setDevicePixelRatio(ratio);
        // The corner snaps to a whole device pixel, so the copy is not resampled: at a ratio of
        // 1.5, x = 10.5 is 15.75 device pixels and moves to 16.
        painter.drawImage(QPointF(std::round(target.x() * ratio) / ratio, std::round(target.y() * ratio) / ratio),
                          shown);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame);
}

}  // namespace pelmar
