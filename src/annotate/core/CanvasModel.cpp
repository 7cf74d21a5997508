/*
 * Turns pointer, wheel and key input on the canvas into marks, crops, zoom and undo steps, and
 * answers with an Effects value that tells the caller what to redraw or update. Pointer positions
 * arrive in view points and pass through geometry_ into points of the full source, in which marks
 * and crops are kept. A press sets up a pan, a crop grab, a grabbed mark or a draft; drag moves it
 * and release settles it. Marks are changed in place, with a step in history_ holding what undo
 * needs to reverse the change.
 */
#include "annotate/core/CanvasModel.h"

#include "design/core/Theme.h"

#include <QColorSpace>
#include <algorithm>
#include <cmath>
#include <utility>

namespace pelmar {

namespace {

// The source as plain 8-bit sRGB pixels, so that a sample reads its bytes.
QImage samplerOf(const QImage& source) {
    // This format is not premultiplied, so a translucent pixel keeps its own colour values. Pixels
    // without a valid colour space are taken as they are.
    QImage sampler = source.convertToFormat(QImage::Format_ARGB32);
    const QColorSpace space = sampler.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        sampler.convertToColorSpace(QColorSpace::SRgb);
    return sampler;
}

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

using Effects = CanvasModel::Effects;

Effects redrawn() {
    Effects e;
    e.redraw = true;
    return e;
}

// For keys that find nothing to act on, so that the caller can handle them elsewhere.
Effects passedOn() {
    Effects e;
    e.handled = false;
    return e;
}

Effects withCursor(std::optional<CanvasModel::Cursor> cursor) {
    Effects e;
    e.cursor = cursor;
    return e;
}

}  // namespace

// source_ stays whole for the model's life, while image_ is the part in view and is cut anew from
// source_ by show.
CanvasModel::CanvasModel(const QImage& image)
    : source_(image), image_(image), sampler_(samplerOf(image)), color_(Theme::accent()) {
    geometry_.imageSize = image.size();
    geometry_.crop = sourceRect();
}

QRectF CanvasModel::sourceRect() const { return QRectF(QPointF(), QSizeF(source_.size())); }

// With a mark selected, this also restyles that mark as an undoable step. An equal width returns
// early, so no empty step enters the history.
void CanvasModel::setStrokeWidth(double width) {
    strokeWidth_ = width;
    if (!selection_ || marks_[*selection_].width == width) return;
    record(changeOf(*selection_));
    marks_[*selection_].width = width;
}

bool CanvasModel::noteDisplayScale(double scale) {
    if (!(std::abs(scale - displayScale_) > 0.001)) return false;
    displayScale_ = scale;
    return true;
}

QList<Mark> CanvasModel::drawnMarks() const {
    QList<Mark> list = marks_;
    if (draft_) list.append(*draft_);
    return list;
}

// ids_ runs parallel to marks_, and both must change together. Steps name a mark by id because its
// index shifts when marks below it are removed.
void CanvasModel::append(const Mark& mark) {
    marks_.append(mark);
    ids_.push_back(++nextId_);
    record(Step{.kind = Step::Kind::add, .mark = ids_.back()});
}

// Every mark gets a fresh id, even an unchanged one, so earlier add and change steps no longer
// find their mark and undo passes over them. The selection and grab hold old indexes and must go
// too.
void CanvasModel::setMarks(const QList<Mark>& marks) {
    marks_ = marks;
    ids_.clear();
    for (qsizetype i = 0; i < marks.size(); ++i) ids_.push_back(++nextId_);
    selection_.reset();
    grabbed_.reset();
    grabStart_.reset();
    nudging_.reset();
}

// Any new step ends a run of nudges, so the next arrow key records a step of its own.
void CanvasModel::record(Step step) {
    nudging_.reset();
    history_.append(std::move(step));
}

// Copies the mark as it is now, so it must be called before the mark is altered.
CanvasModel::Step CanvasModel::changeOf(qsizetype index) const {
    return Step{.kind = Step::Kind::change, .mark = ids_[std::size_t(index)], .before = marks_[index]};
}

qsizetype CanvasModel::indexOf(quint64 id) const {
    const auto found = std::find(ids_.begin(), ids_.end(), id);
    return found == ids_.end() ? -1 : qsizetype(found - ids_.begin());
}

// The snapshot taken at the press becomes a step only if the mark differs from it now; a click
// without movement leaves no trace in the history.
void CanvasModel::finishGrab() {
    const std::optional<Step> start = std::exchange(grabStart_, std::nullopt);
    if (!start) return;
    const qsizetype at = indexOf(start->mark);
    if (at >= 0 && marks_[at] != start->before) record(*start);
}

// The cut is widened to whole pixels, and a failed cut falls back to the whole source. imageSize
// must follow the new image_, since the scale between view and image points is derived from it.
CanvasModel::Effects CanvasModel::show(const QRectF& crop) {
    geometry_.crop = crop;
    const QImage cut = source_.copy(crop.toAlignedRect());
    image_ = cut.isNull() ? source_ : cut;
    geometry_.imageSize = image_.size();
    return geometryMoved();
}

std::optional<std::pair<int, Mark::Handle>> CanvasModel::hit(QPointF p) const {
    // Dividing by the display scale widens the reach in image points as the image is shown
    // smaller. The floor of 0.05 limits it to 20 times grabPoints and rules out a division by
    // zero.
    const double t = grabPoints / std::max(displayScale_, 0.05);
    // Topmost first; each mark's end points before its body.
    for (int i = int(marks_.size()) - 1; i >= 0; --i) {
        const Mark& m = marks_[i];
        if (hasEndpoints(m.kind)) {
            if (distance(p, m.from) <= t) return std::pair(i, Mark::Handle::start);
            if (distance(p, m.to) <= t) return std::pair(i, Mark::Handle::end);
        }
        if (m.bounds().contains(p)) return std::pair(i, Mark::Handle::body);
    }
    return std::nullopt;
}

CanvasModel::Effects CanvasModel::press(QPointF view, bool doubleClick) {
    // Space-drag panning comes before cropping and drawing, so it works in either mode.
    if (spaceHeld_ && geometry_.isZoomedIn()) return otherPress(view);
    nudging_.reset();
    const QPointF p = geometry_.toImage(view);
    lastPoint_ = p;
    if (cropping_) return cropPress(p, doubleClick);
    Effects effects = redrawn();
    if (!tool_) {
        if (const auto found = hit(p)) {
            selection_ = found->first;
            grabbed_ = found->second;
            // Taken before the drag alters the mark; finishGrab compares against it on release.
            grabStart_ = changeOf(found->first);
            effects.selected = std::optional<Mark>(marks_[found->first]);
        } else {
            selection_.reset();
            grabbed_.reset();
            effects.selected = std::optional<Mark>();
        }
        return effects;
    }
    Mark m{.kind = *tool_, .from = p, .to = p, .color = color_, .width = strokeWidth_};
    // The draft only borrows the number; counter_ moves on in release, once the mark is finished.
    if (m.kind == Mark::Kind::counter) m.text = QString::number(counter_);
    if (m.kind == Mark::Kind::pen) m.points = {p};
    draft_ = m;
    // drag moves a grabbed selection in preference to a draft, so the selection is cleared for the
    // new mark to receive the movement.
    selection_.reset();
    return effects;
}

CanvasModel::Effects CanvasModel::otherPress(QPointF view) {
    if (!geometry_.isZoomedIn()) return Effects{};
    nudging_.reset();
    panning_ = true;
    // Panning is measured in view points, because the image point under the pointer shifts with
    // the pan itself.
    lastView_ = view;
    return withCursor(Cursor::closedHand);
}

CanvasModel::Effects CanvasModel::drag(QPointF view) {
    if (panning_) {
        geometry_.panBy(view - lastView_);
        lastView_ = view;
        return geometryMoved();
    }
    const QPointF p = geometry_.toImage(view);
    Effects effects;
    if (cropping_) {
        if (cropGrab_) {
            cropDraft_ = CropGeometry::dragged(*cropGrab_, cropDraft_, p, lastPoint_, sourceRect().size());
            effects = geometryMoved();
        }
    } else if (!selection_ || !grabbed_) {
        if (draft_) {
            draft_->to = p;
            if (draft_->kind == Mark::Kind::pen) draft_->points.append(p);
            effects.redraw = true;
        }
    } else {
        // The mark is edited in place by the movement since the last event; the history waits for
        // release.
        marks_[*selection_].drag(*grabbed_, p, p - lastPoint_);
        effects.redraw = true;
    }
    lastPoint_ = p;
    return effects;
}

CanvasModel::Effects CanvasModel::release() {
    if (panning_) {
        panning_ = false;
        return withCursor(spaceHeld_ ? Cursor::openHand : Cursor::arrow);
    }
    if (cropping_) {
        Effects effects;
        if (const auto grab = std::exchange(cropGrab_, std::nullopt)) {
            // The finished drag may yield a different rectangle, and only then is a redraw asked
            // for.
            const QRectF kept = CropGeometry::released(*grab, cropDraft_);
            if (kept != cropDraft_) {
                cropDraft_ = kept;
                effects = geometryMoved();
            }
        }
        return effects;
    }
    if (grabbed_) {
        grabbed_.reset();
        finishGrab();  // one step per drag
        return Effects{};
    }
    if (!draft_) return Effects{};
    Mark m = *std::exchange(draft_, std::nullopt);
    Effects effects = redrawn();
    if (m.kind == Mark::Kind::counter) ++counter_;
    // A text mark has no content yet, so it waits in pending_, outside marks_ and the history,
    // until commitText.
    if (m.kind == Mark::Kind::text) {
        pending_ = m;
        effects.textDraft = m;
        return effects;
    }
    append(m);
    selection_ = int(marks_.size()) - 1;
    effects.selected = std::optional<Mark>(m);
    return effects;
}

std::optional<QColor> CanvasModel::hover(QPointF view) {
    const QPointF p = geometry_.toImage(view);
    const QRectF crop = geometry_.crop;
    // Cleared first, so that Tab copies no stale colour once the pointer has left the image.
    hovered_.reset();
    // Right and bottom are excluded: with a crop from 0 to 100, x = 99.9 reads pixel 99 and x =
    // 100 reads nothing.
    const bool inside = p.x() >= crop.left() && p.x() < crop.right() && p.y() >= crop.top() && p.y() < crop.bottom();
    if (inside) {
        const int x = int(p.x()), y = int(p.y());
        // sampler_ holds the full source, so the point needs no shift by the crop.
        if (x >= 0 && y >= 0 && x < sampler_.width() && y < sampler_.height()) hovered_ = sampler_.pixelColor(x, y);
    }
    return hovered_;
}

std::optional<CanvasModel::Cursor> CanvasModel::hoverCursor(QPointF view) const {
    if (!cropping_) return spaceHeld_ ? std::optional(Cursor::openHand) : std::nullopt;
    const QPointF p = geometry_.toImage(view);
    const int edges = CropGeometry::edgesAt(cropDraft_, p, CropGeometry::tolerance(displayScale_));
    // edges is a set of bits: left together with top makes both flags true, which means a corner.
    const bool across = edges & (CropGrab::left | CropGrab::right), upDown = edges & (CropGrab::top | CropGrab::bottom);
    if (across && upDown) return Cursor::cross;
    if (across) return Cursor::sizeHorizontal;
    if (upDown) return Cursor::sizeVertical;
    return cropDraft_.contains(p) ? Cursor::openHand : Cursor::cross;
}

CanvasModel::Effects CanvasModel::commitText(const QString& typed) {
    if (!pending_) return Effects{};
    Mark m = *std::exchange(pending_, std::nullopt);
    m.text = typed.trimmed();
    Effects effects = redrawn();
    // Blank input drops the mark without a step, but the redraw is still returned.
    if (m.text.isEmpty()) return effects;
    append(m);
    selection_ = int(marks_.size()) - 1;
    effects.selected = std::optional<Mark>(m);
    return effects;
}

CanvasModel::Effects CanvasModel::beginCrop() {
    if (cropping_) return Effects{};
    // A drag under way becomes its own step before the mode changes, since a release during
    // cropping no longer reaches finishGrab.
    if (std::exchange(grabbed_, std::nullopt)) finishGrab();
    selection_.reset();
    cropping_ = true;
    // Must precede show, which overwrites geometry_.crop with the full source. committedCrop_ is
    // what cancelling goes back to.
    committedCrop_ = cropDraft_ = geometry_.crop;
    return show(sourceRect());
}

void CanvasModel::finishCrop() {
    cropping_ = false;
    cropGrab_.reset();
}

CanvasModel::Effects CanvasModel::applyCrop() {
    if (!cropping_) return Effects{};
    const QRect r = CropGeometry::applied(cropDraft_, source_.size());
    finishCrop();
    Effects effects;
    if (CropGeometry::applies(r, committedCrop_)) {
        // The step stores the crop from before the mode, so undo can show it again. When the draft
        // does not apply, that crop returns without a step.
        record(Step{Step::Kind::crop, committedCrop_});
        effects = show(r);
    } else {
        effects = show(committedCrop_);
    }
    effects.cropEnded = true;
    effects.cursor = Cursor::arrow;
    return effects;
}

CanvasModel::Effects CanvasModel::cancelCrop() {
    if (!cropping_) return Effects{};
    finishCrop();
    Effects effects = show(committedCrop_);
    effects.cropEnded = true;
    effects.cursor = Cursor::arrow;
    return effects;
}

CanvasModel::Effects CanvasModel::cropPress(QPointF p, bool doubleClick) {
    if (doubleClick && cropDraft_.contains(p)) return applyCrop();
    cropGrab_ = CropGeometry::grabAt(cropDraft_, p, CropGeometry::tolerance(displayScale_), sourceRect().size());
    if (cropGrab_->kind != CropGrab::Kind::fresh) return Effects{};
    // A new rectangle starts empty at its anchor and grows with the drag; other grabs change
    // nothing until the pointer moves.
    cropDraft_ = QRectF(cropGrab_->anchor, QSizeF());
    return geometryMoved();
}

CanvasModel::Effects CanvasModel::undo() {
    // Typing ends without a mark; nothing else is undone.
    if (pending_) {
        pending_.reset();
        return redrawn();
    }
    // An undone crop during crop mode would leave the mode editing a crop
    // that is no longer in force: leave the mode first.
    Effects effects = cancelCrop();
    // A drag under way is a step of its own, undone first.
    if (grabbed_) {
        grabbed_.reset();
        finishGrab();
    }
    nudging_.reset();
    bool undone = false;
    // Steps that reverse refuses are dropped, so one undo goes back to the newest step that still
    // has an effect.
    while (!undone && !history_.isEmpty()) {
        const Step step = history_.takeLast();
        if (step.kind == Step::Kind::crop) {
            // show returns new effects, so the end of crop mode reported by cancelCrop has to be
            // carried over.
            const Effects ended = effects;
            effects = show(step.previousCrop);
            effects.cropEnded = ended.cropEnded;
            effects.cursor = ended.cursor;
            undone = true;
        } else {
            undone = reverse(step);
        }
    }
    if (!undone) return effects;
    // The selection is an index and could point at another mark, or past the end, after a removal
    // or insertion.
    selection_.reset();
    grabbed_.reset();
    effects.redraw = true;
    return effects;
}

// Returns false when the step no longer fits the marks: its mark is gone, or a removed one is
// already back.
bool CanvasModel::reverse(const Step& step) {
    const qsizetype at = indexOf(step.mark);
    switch (step.kind) {
    case Step::Kind::add:
        if (at < 0) return false;
        // Frees the number for the next counter mark, but not below 1.
        if (marks_.takeAt(at).kind == Mark::Kind::counter) counter_ = std::max(1, counter_ - 1);
        ids_.erase(ids_.begin() + at);
        return true;
    case Step::Kind::remove: {
        if (at >= 0) return false;
        const qsizetype to = std::clamp<qsizetype>(step.index, 0, marks_.size());
        marks_.insert(to, step.before);
        // The mark returns under its old id, so older steps that concern it still find it. With A,
        // B, C and B erased, index 1 puts it back between A and C.
        ids_.insert(ids_.begin() + to, step.mark);
        return true;
    }
    case Step::Kind::change:
        if (at < 0) return false;
        marks_[at] = step.before;
        return true;
    case Step::Kind::crop: break;
    }
    return false;
}

// Runs in two stages: the first switch serves keys that need no selection, and what breaks out of
// it goes on to the keys that act on the selected mark.
CanvasModel::Effects CanvasModel::keyDown(Key key, bool shift) {
    switch (key) {
    case Key::tab: {
        Effects e;
        if (hovered_) e.copyText = hex(*hovered_);
        return e;
    }
    case Key::enter:
        if (cropping_) return applyCrop();
        break;
    case Key::escape:
        if (cropping_) return cancelCrop();
        break;
    case Key::equal:
    case Key::plus: return zoomBy(CanvasGeometry::zoomInFactor);
    case Key::minus: return zoomBy(CanvasGeometry::zoomOutFactor);
    case Key::zero: return resetZoom();
    case Key::space:
        spaceHeld_ = true;
        return withCursor(geometry_.isZoomedIn() ? std::optional(Cursor::openHand) : std::nullopt);
    default: break;
    }
    const bool nudgeKey = key == Key::left || key == Key::right || key == Key::up || key == Key::down;
    // Keys answered above have already returned, so zooming or copying a colour does not split a
    // run of nudges.
    if (!nudgeKey) nudging_.reset();
    if (!selection_) return passedOn();
    const double step = shift ? 10 : 1;
    switch (key) {
    case Key::erase: {
        const qsizetype at = *selection_;
        record(Step{.kind = Step::Kind::remove, .mark = ids_[std::size_t(at)], .index = at, .before = marks_[at]});
        marks_.removeAt(at);
        ids_.erase(ids_.begin() + at);
        selection_.reset();
        grabbed_.reset();
        // Without this, a drag still under way would leave its snapshot behind for a mark that is
        // gone.
        grabStart_.reset();
        return redrawn();
    }
    case Key::left: return nudge({-step, 0});
    case Key::right: return nudge({step, 0});
    case Key::up: return nudge({0, -step});
    case Key::down: return nudge({0, step});
    default: return passedOn();
    }
}

CanvasModel::Effects CanvasModel::keyUp(Key key) {
    if (key != Key::space) return passedOn();
    spaceHeld_ = false;
    return withCursor(Cursor::arrow);
}

// Needs a selection; keyDown has checked for one.
CanvasModel::Effects CanvasModel::nudge(QPointF by) {
    // A burst of nudges to one mark is one step.
    const quint64 id = ids_[std::size_t(*selection_)];
    if (nudging_ != id) {
        record(changeOf(*selection_));
        // Set after record, which clears it.
        nudging_ = id;
    }
    marks_[*selection_].drag(Mark::Handle::body, QPointF(), by);
    return redrawn();
}

CanvasModel::Effects CanvasModel::geometryMoved() {
    Effects e = redrawn();
    e.geometryChanged = true;
    return e;
}

CanvasModel::Effects CanvasModel::zoomBy(double factor, std::optional<QPointF> anchor) {
    // At a zoom limit nothing moves, and the empty effects spare a redraw.
    return geometry_.zoomBy(factor, anchor) ? geometryMoved() : Effects{};
}

CanvasModel::Effects CanvasModel::resetZoom() {
    geometry_.reset();
    return geometryMoved();
}

// The gesture reports a relative change: 0.1 becomes a factor of 1.1 about the pointer.
CanvasModel::Effects CanvasModel::magnify(double magnification, QPointF at) { return zoomBy(1 + magnification, at); }

CanvasModel::Effects CanvasModel::scroll(QPointF at, std::optional<QPointF> pixelDelta, QPointF notches,
                                         bool zoomModifier, double linesPerNotch) {
    if (zoomModifier) {
        const double amount = pixelDelta ? pixelDelta->y() * CanvasGeometry::pixelZoomRate
                                         : notches.y() * CanvasGeometry::notchZoomRate;
        // The exponential makes opposite scrolls cancel: one notch in multiplies by about 1.083,
        // one notch out by about 0.923, and together they give 1.
        return zoomBy(std::exp(amount), at);
    }
    if (!geometry_.isZoomedIn()) return Effects{};
    // Pixel deltas pan one to one; one notch at 3 lines moves the image 1 x 3 x 10 = 30 points.
    geometry_.panBy(pixelDelta ? *pixelDelta : notches * linesPerNotch * CanvasGeometry::panPerLine);
    return geometryMoved();
}

CanvasModel::Key CanvasModel::key(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Key_Backtab, so both forms copy the colour.
    case Qt::Key_Backtab: return Key::tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return Key::enter;
    case Qt::Key_Escape: return Key::escape;
    case Qt::Key_Equal: return Key::equal;
    case Qt::Key_Plus: return Key::plus;
    case Qt::Key_Minus: return Key::minus;
    case Qt::Key_0: return Key::zero;
    case Qt::Key_Space: return Key::space;
    case Qt::Key_Backspace:
    case Qt::Key_Delete: return Key::erase;
    case Qt::Key_Left: return Key::left;
    case Qt::Key_Right: return Key::right;
    case Qt::Key_Up: return Key::up;
    case Qt::Key_Down: return Key::down;
    default: return Key::other;
    }
}

// Alpha is left out: the result has six digits whatever the colour's opacity.
QString CanvasModel::hex(const QColor& color) {
    const QColor c = color.toRgb();
    // Truncated, so 0.5 gives 7F; the small lift keeps an exact byte value
    // that float arithmetic put a hair below it.
    const auto byte = [](float f) { return int(std::floor(std::clamp(double(f), 0.0, 1.0) * 255 + 1e-3)); };
    return QStringLiteral("#%1%2%3")
        .arg(byte(c.redF()), 2, 16, QLatin1Char('0'))
        .arg(byte(c.greenF()), 2, 16, QLatin1Char('0'))
        .arg(byte(c.blueF()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

}  // namespace pelmar
