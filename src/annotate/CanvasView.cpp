/*
 * Connects Qt's events to a model that makes the decisions. A mouse, wheel, pinch or key event
 * becomes a model call, the call returns a set of effects, and apply() carries them out as
 * repaints, cursor changes, clipboard text, child widgets and callbacks. The text entry and the
 * crop bar are children that follow the model's state, so they are opened, placed and closed here
 * as that state changes. Painting reads the model afresh: backdrop and image first, then the marks
 * in image coordinates, then the crop zone on top.
 */
#include "annotate/CanvasView.h"

#include "annotate/core/MarkRenderer.h"
#include "annotate/core/MarkText.h"
#include "design/core/Palette.h"
#include "design/core/TabularText.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>
#include <utility>

namespace pelmar {

namespace {

Qt::CursorShape shape(CanvasModel::Cursor cursor) {
    switch (cursor) {
    case CanvasModel::Cursor::openHand: return Qt::OpenHandCursor;
    case CanvasModel::Cursor::closedHand: return Qt::ClosedHandCursor;
    case CanvasModel::Cursor::sizeHorizontal: return Qt::SizeHorCursor;
    case CanvasModel::Cursor::sizeVertical: return Qt::SizeVerCursor;
    case CanvasModel::Cursor::cross: return Qt::CrossCursor;
    case CanvasModel::Cursor::arrow: break;
    }
    return Qt::ArrowCursor;
}

}  // namespace

CanvasView::CanvasView(const QImage& image, QWidget* parent) : QWidget(parent), model_(image) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // paintEvent() fills the whole rect with the checkerboard, so Qt need not clear it first.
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
    // The image moves inside its frame; an open entry moves with it.
    layoutEntry();
    // The model's setBackdrop() is used without any effects to apply, so the repaint, the entry
    // and this callback are seen to by hand.
    if (onGeometryChange) onGeometryChange();
}

void CanvasView::setMarks(const QList<Mark>& marks) {
    model_.setMarks(marks);
    update();
}

void CanvasView::showCrop(const QRectF& crop) { apply(model_.show(crop)); }

void CanvasView::undo() {
    if (entry_) {
        endText();
        return;
    }
    apply(model_.undo());
}

void CanvasView::beginCrop() {
    commitText();
    apply(model_.beginCrop());
    setFocus(Qt::OtherFocusReason);  // Return and Escape come here
}

void CanvasView::applyCrop() { apply(model_.applyCrop()); }

void CanvasView::cancelCrop() { apply(model_.cancelCrop()); }

void CanvasView::beginText(const Mark& mark) {
    // View points per image pixel: an image 2000 pixels wide shown 1000 wide gives 0.5, so a text
    // size of 40 is typed at 20. The lower bound of 1 keeps an empty image from dividing by zero.
    const double s = model_.geometry().imageRect().width() / std::max(1, model_.image().width());
    // The size is fixed now; zooming later moves and widens the box only.
    auto* entry = new TextEntry(MarkText::font(MarkRenderer::textSize(mark.width) * s, this), mark.color, this);
    const QPointer<CanvasView> self(this);
    entry->onCommit = [self] {
        if (self) self->commitText();
    };
    entry->onCancel = [self] {
        if (self) self->endText();
    };
    entry->onGrow = [self] {
        if (self) self->layoutEntry();
    };
    // Set before layoutEntry(), which does nothing while entry_ is null.
    entry_ = entry;
    layoutEntry();
    entry->show();
    entry->setFocus(Qt::OtherFocusReason);
}

void CanvasView::commitText() {
    if (!entry_ || !model_.pending()) return;
    // The text is read while the entry is still open, and the effects run after it is closed, so a
    // geometry change among them finds no entry to place.
    const CanvasModel::Effects effects = model_.commitText(entry_->toPlainText());
    endText();
    apply(effects);
}

void CanvasView::endText() {
    model_.endText();
    if (!entry_) return;
    // entry_ is cleared first: should the focus change or hide() set off the entry's own
    // callbacks, commitText() returns at once and nothing is closed twice.
    TextEntry* entry = std::exchange(entry_, nullptr);
    // Asked before hide(), which takes the focus away. If the focus has already gone to another
    // widget, it stays there.
    if (entry->hasFocus()) setFocus(Qt::OtherFocusReason);
    entry->hide();
    entry->deleteLater();  // its own key press may be what ends it
    update();
}

void CanvasView::layoutEntry() {
    if (!entry_ || !model_.pending()) return;
    const CanvasGeometry& g = model_.geometry();
    const QRectF r = g.imageRect();
    const QPointF anchor = CanvasGeometry::imageTransform(r, g.imageSize, g.crop).map(model_.pending()->from);
    const QSizeF inset = TextEntry::inset;
    // From the anchor to the image's right edge, at least 200 points; the
    // first line's middle is level with the anchor, more lines go down.
    const double width = std::max(200.0, r.right() - anchor.x() + inset.width());
    const double line = entry_->lineHeight();
    const double height = 2 * inset.height() + std::max(line, entry_->usedHeight(width - 2 * inset.width()));
    // The frame starts one inset left of the anchor, so that the letters, not the box, begin
    // there. With the anchor at x = 300 and the image's right edge at 900, the box ends at 900;
    // close to the edge the 200-point minimum can carry it past.
    const QRectF frame(anchor.x() - inset.width(), anchor.y() - line / 2 - inset.height(), width, height);
    entry_->setGeometry(frame.toAlignedRect());
}

void CanvasView::syncCropBar() {
    // Runs on every apply() and resize, so repeating it must do no harm: the bar is made or
    // removed only when it disagrees with the model's mode.
    if (model_.isCropping() && !cropBar_) {
        const QPointer<CanvasView> self(this);
        cropBar_ = new CropBar(
            [self] {
                if (self) self->applyCrop();
            },
            [self] {
                if (self) self->cancelCrop();
            },
            this);
        cropBar_->show();
    } else if (!model_.isCropping() && cropBar_) {
        CropBar* bar = cropBar_;
        cropBar_ = nullptr;
        bar->hide();
        bar->deleteLater();  // its own button may be what ended crop mode
    }
    if (cropBar_) {
        const QSize size = cropBar_->sizeHint();
        // Centred, 16 points above the bottom: in a 1000 by 700 view a 300 by 46 bar lands at
        // (350, 638).
        cropBar_->setGeometry((width() - size.width()) / 2, height() - 16 - size.height(), size.width(), size.height());
    }
}

void CanvasView::zoomBy(double factor, std::optional<QPointF> anchor) { apply(model_.zoomBy(factor, anchor)); }

void CanvasView::resetZoom() { apply(model_.resetZoom()); }

// One call may carry several effects. The crop bar is checked whatever they are, and before the
// callbacks, so the editor is called when the bar already matches the mode. The end of crop mode
// is reported last, after the new geometry.
void CanvasView::apply(const CanvasModel::Effects& effects) {
    if (effects.redraw) update();
    if (effects.cursor) setCursor(shape(*effects.cursor));
    if (effects.copyText) QApplication::clipboard()->setText(*effects.copyText);
    syncCropBar();
    if (effects.textDraft) beginText(*effects.textDraft);
    if (effects.selected && onSelect) onSelect(*effects.selected);
    if (effects.geometryChanged) {
        layoutEntry();
        if (onGeometryChange) onGeometryChange();
    }
    if (effects.cropEnded && onCropEnded) onCropEnded();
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
    layoutEntry();
    syncCropBar();
}

void CanvasView::mousePressEvent(QMouseEvent* event) {
    lastDrag_ = event->position();
    // A press while typing only ends the typing.
    if (entry_) {
        commitText();
        return;
    }
    switch (event->button()) {
    case Qt::LeftButton: apply(model_.press(event->position())); break;
    // Left to the parent widget; mouseReleaseEvent() skips the matching release.
    case Qt::RightButton: event->ignore(); return;
    default: apply(model_.otherPress(event->position())); break;
    }
}

void CanvasView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends the second press of a double click here instead of to mousePressEvent(), so
    // whatever is not handled as a double click is passed on as an ordinary press, or it would be
    // lost.
    if (event->button() != Qt::LeftButton || entry_) return mousePressEvent(event);
    lastDrag_ = event->position();
    apply(model_.press(event->position(), true));
}

void CanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() != Qt::NoButton) {
        lastDrag_ = event->position();
        apply(model_.drag(event->position()));
        return;
    }
    // Like a tracking area active in the key window only.
    if (!isActiveWindow()) return;
    if (const auto cursor = model_.hoverCursor(event->position())) setCursor(shape(*cursor));
    const std::optional<QColor> sample = model_.hover(event->position());
    if (onHover) onHover(sample);
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event) {
    // The release point is the last word on where the pointer went, even
    // when no move reached it.
    if (event->button() == Qt::RightButton) return;
    // Skipped when nothing moved, so a plain click is not turned into a drag. With the last move
    // at (50, 50) and the release at (52, 50), the model first gets a drag to (52, 50).
    if (event->position() != lastDrag_) apply(model_.drag(event->position()));
    apply(model_.release());
}

void CanvasView::wheelEvent(QWheelEvent* event) {
    const bool zoom = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    std::optional<QPointF> pixels;
    if (!event->pixelDelta().isNull()) pixels = QPointF(event->pixelDelta());
    // angleDelta() counts 120 for one notch of an ordinary wheel: 240 is two notches, and a finer
    // wheel's 30 a quarter.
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
    // A held Space counts as one press; its repeats stop here and do not go on to the window.
    if (key == CanvasModel::Key::space && event->isAutoRepeat()) return;
    const CanvasModel::Effects effects = model_.keyDown(key, event->modifiers() & Qt::ShiftModifier);
    if (!effects.handled) {
        event->ignore();  // on to the window: its Ctrl commands
        return;
    }
    apply(effects);
}

void CanvasView::keyReleaseEvent(QKeyEvent* event) {
    // A key that repeats can send release events while it is still held; those must not end the
    // hold.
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
    // Tiles repeat from the brush's origin, so moving it to the bottom edge leaves any cut-off
    // tile at the top: at height 605 the top row shows 5 points.
    checkerboard.setTransform(QTransform::fromTranslate(0, height()));
    painter.fillRect(rect(), checkerboard);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);

    const CanvasGeometry& g = model_.geometry();
    // Device pixels, not points: 800 points on a display with ratio 2 ask for 1600 pixels.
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
    // From here to restore() the painter works in image coordinates, placed by the rect that
    // draw() returned.
    painter.setTransform(CanvasGeometry::imageTransform(ir, model_.image().size(), g.crop), true);
    drawMarks(painter);
    if (const auto selected = model_.selection(); selected && *selected < model_.marks().size())
        model_.marks()[*selected].drawSelection(painter, ir.width() / model_.image().width());
    painter.restore();
    if (model_.isCropping()) drawCropZone(painter, ir);
}

void CanvasView::drawCropZone(QPainter& painter, const QRectF& imageRect) const {
    const QRectF zone = CropGeometry::zone(imageRect, model_.image().size(), model_.cropRect(), model_.cropDraft());
    painter.save();
    // Only the image outside the zone is dimmed, never the backdrop.
    QPainterPath outside;
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(imageRect);
    outside.addRect(zone);
    painter.fillPath(outside, QColor(0, 0, 0, 148));

    QPainterPath thirds;
    for (double f : {1.0 / 3, 2.0 / 3}) {
        const double x = zone.left() + zone.width() * f, y = zone.top() + zone.height() * f;
        thirds.moveTo(x, zone.top());
        thirds.lineTo(x, zone.bottom());
        thirds.moveTo(zone.left(), y);
        thirds.lineTo(zone.right(), y);
    }
    painter.strokePath(thirds, QPen(QColor(255, 255, 255, 89), 1));
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(zone);

    painter.setPen(QPen(QColor(0, 0, 0, 128), 1));
    painter.setBrush(Qt::white);
    // A 3 by 3 grid without its middle: eight 9-point handles, each centred on a corner or an
    // edge's midpoint.
    for (double x : {zone.left(), zone.center().x(), zone.right()})
        for (double y : {zone.top(), zone.center().y(), zone.bottom()})
            if (x != zone.center().x() || y != zone.center().y()) painter.drawRect(QRectF(x - 4.5, y - 4.5, 9, 9));

    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    const QString text = CropGeometry::label(model_.cropDraft());
    const QFontMetricsF metrics(font, this);
    // Monospaced digits: the pill keeps its width while a drag changes the numbers.
    const TabularText laid = TabularText::layout(text, [&metrics](QChar c) { return metrics.horizontalAdvance(c); });
    const QRectF pill = CropGeometry::labelPill(zone, QSizeF(laid.width, metrics.height()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 184));
    painter.drawRoundedRect(pill, 6, 6);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const double baseline = pill.top() + 3 + metrics.ascent();
    for (qsizetype i = 0; i < text.size(); ++i) painter.drawText(QPointF(pill.left() + 8 + laid.x[i], baseline), text.at(i));
    painter.restore();
}

const QImage& CanvasView::pictureFor(double width) {
    const QImage& image = model_.image();
    // A different cache key means a different picture, so the halved copies are out of date.
    if (reducedFrom_ != image.cacheKey()) {
        reduced_.clear();
        reducedFrom_ = image.cacheKey();
    }
    const QImage* picture = &image;
    // Halves while the result is still wide enough. For an image 4000 wide and a width of 900 it
    // goes to 2000, then 1000, and stops because 500 is too few. Copies are made on first need and
    // kept for later paints.
    for (int level = 0; picture->width() / 2 >= width && picture->width() >= 128; ++level) {
        if (level == reduced_.size())
            reduced_.append(picture->scaled(picture->size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Taken again after an append(), which may move the list's elements.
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
    // The outer rect reaches four image sizes out on each side: for a source from 0 to 1000, from
    // -4000 to 5000. The crop is the hole in it, so the same marks can be drawn twice, faint
    // outside and at full strength inside, without the passes overlapping.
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
