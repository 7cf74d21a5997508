#pragma once

#include "annotate/core/AnnotationLayer.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace pelmar {

class LiveAnnotation;

// The drawing surface of one overlay: takes strokes from the pointer, fades
// them on a timer of its own and paints them over the frozen screen (without
// a compositor) or over nothing (with one).
class AnnotationView : public QWidget {
    Q_OBJECT
public:
    // `snapshot` is the screen as it was when the session started, in device
    // pixels; null when a compositor shows the live screen beneath.
    AnnotationView(LiveAnnotation* owner, QImage snapshot, QWidget* parent);

    AnnotationLayer& layer() { return layer_; }
    const AnnotationLayer& layer() const { return layer_; }
    bool isFadeTimerRunning() const { return timer_.isActive(); }

    // The fade timer, 30 times a second while fading strokes remain.
    void startTimer();
    void tick();

    // Repaints the whole view.
    void redraw();

    // The screen as it is now, painted beneath the strokes (null: none).
    const QImage& snapshot() const { return snapshot_; }
    void setSnapshot(QImage snapshot);

    // The drawing over `background` at the window's pixel density.
    QImage render(const QColor& background) const;

signals:
    // The drawing changed (a stroke came, went or faded a step).
    void drawingChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void repaintDraft(const QRectF& before);

    QPointer<LiveAnnotation> owner_;
    QImage snapshot_;
    AnnotationLayer layer_;
    QTimer timer_;
};

}  // namespace pelmar
