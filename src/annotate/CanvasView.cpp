#include "annotate/CanvasView.h"

#include "annotate/core/MarkRenderer.h"
#include "design/core/Palette.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>

namespace pelmar {

namespace {

Qt::CursorShape shape(CanvasModel::Cursor cursor) {
    switch (cursor) {
    case CanvasModel::Cursor::openHand: return Qt::OpenHandCursor;
    case CanvasModel::Cursor::closedHand: return Qt::ClosedHandCursor;
    case CanvasModel::Cursor::arrow: break;
    }
    return Qt::ArrowCursor;
}

}  // namespace

CanvasView::CanvasView(const QImage& image, QWidget* parent) : QWidget(parent), model_(image) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    model_.setViewSize(size());
}

const QImage& CanvasView::checker() {
    // Drawn as a tile whose origin is its bottom-left corner, so the
    // pattern starts at the view's bottom edge.
    static const QImage tile = [] {
        QImage t(20, 20, QImage::Format_RGB32);
        t.fill(Palette::ground());
        QPainter p(&t);
        p.fillRect(QRect(0, 10, 10, 10), Palette::surface100());
        p.fillRect(QRect(10, 0, 10, 10), Palette::surface100());
        return t;
    }();
    return tile;
}

void CanvasView::setStrokeWidth(double width) {
    model_.setStrokeWidth(width);
    update();
}

void CanvasView::setBackdrop(const Backdrop& backdrop) {
    model_.setBackdrop(backdrop);
    update();
}

void CanvasView::setMarks(const QList<Mark>& marks) {
    model_.setMarks(marks);
    update();
}

void CanvasView::showCrop(const QRectF& crop) { apply(model_.show(crop)); }

void CanvasView::undo() { apply(model_.undo()); }

void CanvasView::zoomBy(double factor, std::optional<QPointF> anchor) { apply(model_.zoomBy(factor, anchor)); }

void CanvasView::resetZoom() { apply(model_.resetZoom()); }

void CanvasView::apply(const CanvasModel::Effects& effects) {
    if (effects.redraw) update();
    if (effects.cursor) setCursor(shape(*effects.cursor));
    if (effects.copyText) QApplication::clipboard()->setText(*effects.copyText);
    // Text entry on the canvas comes later; until then a text draft is dropped.
    if (effects.selected && onSelect) onSelect(*effects.selected);
    if (effects.geometryChanged && onGeometryChange) onGeometryChange();
}

bool CanvasView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Tab would move the focus: here it copies the colour under the pointer.
        auto* key = static_cast<QKeyEvent*>(event);
        if (CanvasModel::key(key->key()) == CanvasModel::Key::tab) {
            apply(model_.keyDown(CanvasModel::Key::tab, false));
            return true;
        }
        break;
    }
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            apply(model_.magnify(gesture->value(), gesture->position()));
            return true;
        }
        break;
    }
    default: break;
    }
    return QWidget::event(event);
}

void CanvasView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The image moves with the view; zoom and pan stay as they are.
    model_.setViewSize(size());
}

void CanvasView::mousePressEvent(QMouseEvent* event) {
    switch (event->button()) {
    case Qt::LeftButton: apply(model_.press(event->position())); break;
    case Qt::RightButton: event->ignore(); return;
    default: apply(model_.otherPress(event->position())); break;
    }
}

void CanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() != Qt::NoButton) {
        apply(model_.drag(event->position()));
        return;
    }
    // Like a tracking area active in the key window only.
    if (!isActiveWindow()) return;
    if (model_.spaceHeld()) setCursor(Qt::OpenHandCursor);
    const std::optional<QColor> sample = model_.hover(event->position());
    if (onHover) onHover(sample);
}

void CanvasView::mouseReleaseEvent(QMouseEvent*) { apply(model_.release()); }

void CanvasView::wheelEvent(QWheelEvent* event) {
    const bool zoom = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    std::optional<QPointF> pixels;
    if (!event->pixelDelta().isNull()) pixels = QPointF(event->pixelDelta());
    QPointF notches = QPointF(event->angleDelta()) / 120.0;
    if (zoom) {
        // X11 turns a wheel held with Alt sideways: either axis zooms.
        if (pixels && pixels->y() == 0) pixels->setY(pixels->x());
        if (notches.y() == 0) notches.setY(notches.x());
    }
    apply(model_.scroll(event->position(), pixels, notches, zoom, QApplication::wheelScrollLines()));
    event->accept();
}

void CanvasView::keyPressEvent(QKeyEvent* event) {
    const CanvasModel::Key key = CanvasModel::key(event->key());
    if (key == CanvasModel::Key::space && event->isAutoRepeat()) return;
    const CanvasModel::Effects effects = model_.keyDown(key, event->modifiers() & Qt::ShiftModifier);
    if (!effects.handled) {
        event->ignore();  // on to the window: its Ctrl commands
        return;
    }
    apply(effects);
}

void CanvasView::keyReleaseEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) return;
    const CanvasModel::Effects effects = model_.keyUp(CanvasModel::key(event->key()));
    if (!effects.handled) {
        event->ignore();
        return;
    }
    apply(effects);
}

void CanvasView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QBrush checkerboard(checker());
    checkerboard.setTransform(QTransform::fromTranslate(0, height()));
    painter.fillRect(rect(), checkerboard);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);

    const CanvasGeometry& g = model_.geometry();
    const QImage& picture = pictureFor(g.imageRect().width() * devicePixelRatioF());
    const QRectF ir = model_.backdrop().draw(model_.image().size(), picture, painter, g.fitRect());
    if (ir.isEmpty()) return;
    if (model_.noteDisplayScale(ir.width() / model_.image().width())) {
        // Never from inside a paint: the readouts follow on the next turn.
        QTimer::singleShot(0, [self = QPointer<CanvasView>(this)] {
            if (self && self->onGeometryChange) self->onGeometryChange();
        });
    }

    painter.save();
    painter.setTransform(CanvasGeometry::imageTransform(ir, model_.image().size(), g.crop), true);
    drawMarks(painter);
    if (const auto selected = model_.selection(); selected && *selected < model_.marks().size())
        model_.marks()[*selected].drawSelection(painter, ir.width() / model_.image().width());
    painter.restore();
}

const QImage& CanvasView::pictureFor(double width) {
    const QImage& image = model_.image();
    if (reducedFrom_ != image.cacheKey()) {
        reduced_.clear();
        reducedFrom_ = image.cacheKey();
    }
    const QImage* picture = &image;
    for (int level = 0; picture->width() / 2 >= width && picture->width() >= 128; ++level) {
        if (level == reduced_.size())
            reduced_.append(picture->scaled(picture->size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        picture = &reduced_[level];
    }
    return *picture;
}

void CanvasView::drawMarks(QPainter& painter) const {
    const QList<Mark> list = model_.drawnMarks();
    if (list.isEmpty()) return;
    const QRectF crop = model_.cropRect();
    const QRectF source = model_.sourceRect();
    if (crop == source) {
        MarkRenderer::render(list, painter, model_.source());
        return;
    }
    // Outside the crop the marks show faintly over the backdrop.
    QPainterPath outside;
    outside.setFillRule(Qt::OddEvenFill);
    const double dx = 4 * source.width(), dy = 4 * source.height();
    outside.addRect(source.adjusted(-dx, -dy, dx, dy));
    outside.addRect(crop);
    painter.save();
    painter.setClipPath(outside, Qt::IntersectClip);
    painter.setOpacity(0.3);
    MarkRenderer::render(list, painter, model_.source());
    painter.restore();
    painter.save();
    painter.setClipRect(crop, Qt::IntersectClip);
    MarkRenderer::render(list, painter, model_.source());
    painter.restore();
}

}  // namespace pelmar
