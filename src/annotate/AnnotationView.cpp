/*
 * Turns pointer events into strokes in the layer and repaints just the area they touch. A press
 * starts a draft, moves extend it and the release commits it, starting the timer if the stroke
 * fades. Each change also emits drawingChanged.
 */
#include "annotate/AnnotationView.h"

#include "annotate/LiveAnnotation.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <chrono>

namespace pelmar {

namespace {

Clock::TimePoint now() { return Clock::current().now(); }

}  // namespace

AnnotationView::AnnotationView(LiveAnnotation* owner, QImage snapshot, QWidget* parent)
    : QWidget(parent), owner_(owner), snapshot_(std::move(snapshot)) {
    // Opaque promises Qt that every pixel gets painted, which holds only with a snapshot beneath;
    // setSnapshot() keeps the two in step.
    setAttribute(Qt::WA_OpaquePaintEvent, !snapshot_.isNull());
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::CrossCursor);
    // Whole milliseconds: 1000 / 30 gives 33.
    timer_.setInterval(std::chrono::milliseconds(1000) / 30);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &AnnotationView::tick);
}

void AnnotationView::setSnapshot(QImage snapshot) {
    snapshot_ = std::move(snapshot);
    setAttribute(Qt::WA_OpaquePaintEvent, !snapshot_.isNull());
    update();
}

void AnnotationView::startTimer() {
    if (!timer_.isActive()) timer_.start();
}

void AnnotationView::tick() {
    // Read before the layer advances, so that strokes which finish in this step are still erased
    // from the screen.
    const QRegion before = layer_.fadingArea();
    const bool fading = layer_.tick(now());
    update(before);
    if (!fading) timer_.stop();
    emit drawingChanged();
}

void AnnotationView::redraw() {
    update();
    emit drawingChanged();
}

// `before` is where the draft was, so its old pixels are cleared too. Rounding goes outwards: an
// edge from 10.4 to 20.2 repaints 10 to 21.
void AnnotationView::repaintDraft(const QRectF& before) {
    QRectF area = before;
    if (layer_.draft()) area |= AnnotationLayer::bounds(*layer_.draft());
    update(area.toAlignedRect());
    emit drawingChanged();
}

QImage AnnotationView::render(const QColor& background) const {
    return layer_.render(background, QSizeF(size()), devicePixelRatioF(), now());
}

void AnnotationView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The frozen screen, or nothing where a compositor shows what is beneath.
    layer_.paintOverlay(painter, event->region(), snapshot_, size(), now());
}

void AnnotationView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !owner_) return;
    layer_.press(event->position(), owner_->style(), now());
    repaintDraft({});
    owner_->overlayPressed(this);
}

void AnnotationView::mouseMoveEvent(QMouseEvent* event) {
    // No draft exists if the press was not taken, for instance without a session.
    if (!(event->buttons() & Qt::LeftButton) || !layer_.draft()) return;
    const QRectF before = AnnotationLayer::bounds(*layer_.draft());
    layer_.drag(event->position());
    repaintDraft(before);
}

void AnnotationView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !layer_.draft()) return;
    // Measured first, because the release ends the draft. If nothing is committed, the repaint
    // below just wipes it.
    const QRectF before = AnnotationLayer::bounds(*layer_.draft());
    if (layer_.release(now())) {
        if (layer_.strokes().back().fades) startTimer();
        if (owner_) owner_->committed(this);
    }
    repaintDraft(before);
}

}  // namespace pelmar
