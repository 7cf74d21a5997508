/*
 * Draws the project's timed marks over the preview and turns mouse input into changes of the
 * model. A press that claims() accepts starts a draft when a tool is set, and otherwise selects
 * and grabs the mark under it. Moves then extend the draft or drag the grabbed mark, and the
 * release adds the draft to the project or ends the edit. Mouse points become recording pixels
 * through the layout before they meet a mark. Each paint records what it drew, and a playhead move
 * is checked against that record.
 */
#include "video-editor/MarkOverlayView.h"

#include "render/core/FrameRecipe.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pelmar {

namespace {

constexpr double kHandleRadius = 9;  // view points around an end point that grab it

}  // namespace

MarkOverlayView::MarkOverlayView(VideoEditorModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    for (auto signal : {&VideoEditorModel::projectChanged, &VideoEditorModel::selectionChanged,
                        &VideoEditorModel::toolChanged})
        connect(&model_, signal, this, qOverload<>(&QWidget::update));
    // The playhead moves often during playback, so it goes through a comparison instead of
    // straight to update().
    connect(&model_, &VideoEditorModel::playheadChanged, this, &MarkOverlayView::playheadMoved);
    connect(&model_, &VideoEditorModel::toolChanged, this, &MarkOverlayView::updateCursor);
    updateCursor();
}

void MarkOverlayView::updateCursor() {
    if (model_.tool())
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
}

MarkOverlayView::Drawn MarkOverlayView::drawn() const {
    Drawn drawn;
    const MarkLayout layout = model_.markLayout(QSizeF(size()));
    if (!layout.isUsable()) return drawn;
    const double t = model_.playhead();
    for (const TimedMark& mark : model_.project().marks)
        if (mark.shape.kind != Mark::Kind::blur && mark.opacity(t) > 0) drawn.fades.append({mark.id, mark.opacity(t)});
    const auto selected = model_.selectedMark();
    // A selected blur mark counts here although its fade is not listed, since paintEvent() still
    // draws its selection.
    drawn.selection = selected && selected->opacity(t) > 0;
    // With nothing drawn where the marks go does not matter.
    if (!drawn.fades.isEmpty() || drawn.selection || draft_) drawn.transform = layout.transform();
    return drawn;
}

// Between its fades a mark has the same opacity from one moment to the next, so drawn() equals the
// record and no repaint follows; during a fade the opacity differs and each move repaints.
void MarkOverlayView::playheadMoved() {
    if (!painted_ || drawn() != *painted_) update();
}

// Unlike drawn(), this keeps blur marks, so they can be clicked and dragged although this view
// does not paint them.
QList<TimedMark> MarkOverlayView::visibleMarks() const {
    const double t = model_.playhead();
    QList<TimedMark> visible;
    for (const TimedMark& mark : model_.project().marks)
        if (mark.start <= t && t <= mark.end && mark.opacity(t) > 0) visible.append(mark);
    return visible;
}

std::optional<MarkOverlayView::Hit> MarkOverlayView::markAt(QPointF p, const MarkLayout& layout) const {
    if (!layout.isUsable()) return std::nullopt;
    // The grab radius is fixed on screen, so it is converted to recording pixels: at a scale of
    // 0.5, 9 view points become 18 pixels.
    const double r = kHandleRadius / layout.scale();
    const QList<TimedMark> visible = visibleMarks();
    // Later marks are painted over earlier ones, so the search runs backwards to find the topmost
    // first. Within one mark the end points come before the body, or its bounds would hide them.
    for (auto it = visible.crbegin(); it != visible.crend(); ++it) {
        const Mark mark = it->shape.mark();
        if (hasEndpoints(mark.kind)) {
            if (std::hypot(p.x() - mark.from.x(), p.y() - mark.from.y()) <= r) return Hit{it->id, Mark::Handle::start};
            if (std::hypot(p.x() - mark.to.x(), p.y() - mark.to.y()) <= r) return Hit{it->id, Mark::Handle::end};
        }
        if (mark.bounds().contains(p)) return Hit{it->id, Mark::Handle::body};
    }
    return std::nullopt;
}

bool MarkOverlayView::claims(QPointF point) const {
    if (!rect().contains(point.toPoint())) return false;
    const MarkLayout layout = model_.markLayout(QSizeF(size()));
    // A layout without a scale cannot place a point: nothing is claimed.
    if (!layout.isUsable()) return false;
    // With a selection, a press on an empty place is claimed too: markAt() then finds nothing and
    // mousePressEvent() clears the selection.
    if (model_.tool() || model_.selectedMark()) return true;
    return markAt(layout.toVideo(point), layout).has_value();
}

void MarkOverlayView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !claims(event->position())) {
        event->ignore();
        return;
    }
    const MarkLayout layout = model_.markLayout(QSizeF(size()));
    const QPointF p = layout.toVideo(event->position());
    lastPoint_ = p;
    pressed_ = true;
    if (!model_.tool()) {
        grabbed_ = markAt(p, layout);
        model_.selectMark(grabbed_ ? std::optional(grabbed_->id) : std::nullopt);
    } else {
        draft_ = model_.beginMark(p);
        model_.selectMark(std::nullopt);
        update();
    }
}

void MarkOverlayView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return;
    const MarkLayout layout = model_.markLayout(QSizeF(size()));
    if (!layout.isUsable()) return;
    const QPointF p = layout.toVideo(event->position());
    // A press leaves grabbed_ or draft_ set, or neither when it only cleared the selection; then a
    // move just updates lastPoint_.
    if (!grabbed_) {
        if (draft_) {
            draft_->to = p;
            // A pen mark collects every point of the path, while other kinds need just their
            // moving end.
            if (draft_->kind == Mark::Kind::pen) draft_->points.append(p);
            update();
        }
    } else {
        // The last argument is the step since the previous move, not since the press: from (100,
        // 50) to (104, 50) it is (4, 0).
        model_.dragMark(grabbed_->id, grabbed_->handle, p, p - lastPoint_);
    }
    lastPoint_ = p;
}

void MarkOverlayView::mouseReleaseEvent(QMouseEvent*) {
    if (!pressed_) return;
    pressed_ = false;
    if (grabbed_) {
        grabbed_.reset();
        model_.endEdit();
    }
    if (draft_) {
        const MarkShape shape = *draft_;
        // The draft is cleared before addMark(), so whatever runs on the model's change signals no
        // longer sees it.
        draft_.reset();
        model_.addMark(shape, model_.playhead());
        update();
    }
}

void MarkOverlayView::paintEvent(QPaintEvent*) {
    // Recorded before the layout check, so an unusable layout also leaves a record and playhead
    // moves do not repaint for nothing.
    painted_ = drawn();
    const MarkLayout layout = model_.markLayout(QSizeF(size()));
    if (!layout.isUsable()) return;
    const double t = model_.playhead();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.save();
    // The clip is set before the transform, as layout.frame is in view points.
    painter.setClipRect(layout.frame);
    painter.setTransform(layout.transform(), true);
    for (const TimedMark& mark : model_.project().marks) {
        if (mark.shape.kind == Mark::Kind::blur) continue;
        const double opacity = mark.opacity(t);
        if (opacity <= 0) continue;
        painter.save();
        FrameRecipe::draw(mark.shape.mark(), painter, opacity);
        painter.restore();
    }
    if (draft_) {
        painter.save();
        FrameRecipe::draw(draft_->mark(), painter, 1);
        painter.restore();
    }
    painter.restore();
    // Drawn after the restore and thus outside the clip, so handles at the picture's edge are not
    // cut off.
    if (const auto selected = model_.selectedMark(); selected && selected->opacity(t) > 0) {
        painter.save();
        painter.setTransform(layout.transform(), true);
        selected->shape.mark().drawSelection(painter, layout.scale());
        painter.restore();
    }
}

}  // namespace pelmar
