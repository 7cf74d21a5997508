/*
 * Handles the geometry, bar lists and pointer input of the three tracks. rebuild() turns the
 * project into the bars that hit testing and painting read, and marks which parts of the painted
 * layer no longer hold. A left press becomes either a bar drag or a scrub, and the move and
 * release handlers follow whichever state it left behind. Edits go to the model and never straight
 * into the bar lists, so rebuild() has to run after an edit before the bars show it.
 */
#include "timeline/TimelineTracks.h"

#include "timeline/ViewportEvents.h"
#include "timeline/core/Time.h"
#include "timeline/core/TimelineModel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

using Track = TimelineBarSpec::Track;

constexpr double kZoomTrackTop = TimelineBars::trackHeight + TimelineTracks::trackGap;
// Twice the Zoom track's top is right only while the Video and Zoom tracks share one height and
// one gap.
constexpr double kMarksTrackTop = 2 * kZoomTrackTop;

// Whether two builds of a bar draw the same pixels (bounds are not drawn).
bool drawsAlike(const TimelineBarSpec& a, const TimelineBarSpec& b) {
    // The id counts although it is not drawn itself: the selection outline is matched by it.
    return a.id == b.id && a.span == b.span && a.style == b.style && a.lane == b.lane && a.speed == b.speed &&
           a.level == b.level && a.kind == b.kind;
}

}  // namespace

TimelineTracks::TimelineTracks(TimelineModel& model, TimelineViewport& viewport, QWidget* parent)
    : QWidget(parent), model_(model), viewport_(viewport) {
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, moves would arrive only while a button is held, and neither the resize
    // cursor nor the zoom hover would follow a free pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cue_.setStartValue(0.0);
    // The animated value is the time in seconds since the cue began, which is why the end value is
    // rise plus fall and the duration is the same sum in milliseconds. cueOpacity() turns that
    // time into an opacity.
    cue_.setEndValue(TimelineBars::cueRise + TimelineBars::cueFall);
    cue_.setDuration(int(1000 * (TimelineBars::cueRise + TimelineBars::cueFall)));
    connect(&cue_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    rebuild();
}

void TimelineTracks::rebuild() {
    const double duration = model_.duration();
    const EditorProject& project = model_.project();
    QList<TimelineBarSpec> clips = TimelineBars::clips(project, duration);
    QList<TimelineBarSpec> zooms = TimelineBars::zooms(project, duration);
    QList<TimelineBarSpec> marks = TimelineBars::marks(project, duration);
    // Only where a bar looks different is the layer redrawn: a drag step moves one bar.
    const auto compare = [this](const QList<TimelineBarSpec>& before, const QList<TimelineBarSpec>& after) {
        // With a different number of bars the two lists no longer pair up by position, so the
        // whole layer is given up.
        if (before.size() != after.size()) {
            layerValid_ = QRegion();
            return;
        }
        for (qsizetype i = 0; i < before.size(); ++i)
            if (!drawsAlike(before[i], after[i])) {
                // Both places need redrawing: the old one to remove the bar, the new one to show
                // it.
                invalidateBar(before[i]);
                invalidateBar(after[i]);
            }
    };
    compare(clips_, clips);
    compare(zooms_, zooms);
    compare(marks_, marks);
    clips_ = std::move(clips);
    zooms_ = std::move(zooms);
    marks_ = std::move(marks);
    // The indices answer with positions in these lists, so they have to be built again whenever
    // the lists are replaced.
    clipIndex_ = TimelineBarIndex(clips_);
    zoomIndex_ = TimelineBarIndex(zooms_);
    markIndex_ = TimelineBarIndex(marks_);
    // A drawing under way refers to its bars by position in the old lists, so it cannot go on with
    // the new ones.
    dropLayerJob();
    // Starting from 1 keeps one lane's height for a Marks track without marks. Lanes count from 0,
    // so a bar in lane 2 makes three lanes.
    int lanes = 1;
    for (const TimelineBarSpec& bar : marks_) lanes = std::max(lanes, bar.lane + 1);
    const int height = int(std::ceil(kMarksTrackTop + TimelineBars::marksHeight(lanes)));
    // Stored before the signal below, so that a listener asking for marksHeight() gets the new
    // value.
    lanes_ = lanes;
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
        emit heightChanged();
    }
    update();
}

EditorSelection TimelineTracks::selectionOf(const TimelineBarSpec& bar) {
    switch (bar.track) {
    case Track::video: return EditorSelection::video(bar.id);
    case Track::zoom: return EditorSelection::zoom(bar.id);
    case Track::mark: break;
    }
    return EditorSelection::mark(bar.id);
}

const QList<TimelineBarSpec>& TimelineTracks::bars(Track track) const {
    switch (track) {
    case Track::video: return clips_;
    case Track::zoom: return zooms_;
    case Track::mark: break;
    }
    return marks_;
}

const TimelineBarIndex& TimelineTracks::index(Track track) const {
    switch (track) {
    case Track::video: return clipIndex_;
    case Track::zoom: return zoomIndex_;
    case Track::mark: break;
    }
    return markIndex_;
}

std::vector<qsizetype> TimelineTracks::barsAcross(Track track, double left, double right) const {
    const double pps = viewport_.geometry().pixelsPerSecond;
    // The last argument is the smallest drawn width in seconds. A short bar is drawn wider than
    // its span, so a search by span alone would miss it at points that only its widened part
    // covers.
    return index(track).meeting(timeAt(left), timeAt(right), TimelineBars::smallestBar / pps);
}

double TimelineTracks::trackTop(Track track) {
    switch (track) {
    case Track::video: return 0;
    case Track::zoom: return kZoomTrackTop;
    case Track::mark: break;
    }
    return kMarksTrackTop;
}

double TimelineTracks::marksHeight() const { return TimelineBars::marksHeight(lanes_); }

// The inverse of timeAt(). Both take the offset and scale from the viewport at the moment of the
// call, so a result is out of date once the view scrolls or zooms.
double TimelineTracks::xOf(double t) const {
    return TimelineViewport::leadingInset + t * viewport_.geometry().pixelsPerSecond - viewport_.metrics().offset;
}

double TimelineTracks::timeAt(double x) const {
    return (x + viewport_.metrics().offset - TimelineViewport::leadingInset) / viewport_.geometry().pixelsPerSecond;
}

QRectF TimelineTracks::barRect(const TimelineBarSpec& bar) const {
    const double pps = viewport_.geometry().pixelsPerSecond;
    // Very short bars are widened to the right only; their left side stays at the true start time.
    const double width = std::max(TimelineBars::smallestBar, (bar.span.end - bar.span.start) * pps);
    return QRectF(xOf(bar.span.start), trackTop(bar.track) + bar.lane * TimelineBars::lanePitch, width,
                  TimelineBars::trackHeight);
}

double TimelineTracks::cueOpacity() const {
    // A finished animation keeps its last value, so the state decides whether there is a cue at
    // all.
    if (cue_.state() != QAbstractAnimation::Running) return 0;
    return TimelineBars::cueOpacity(cue_.currentValue().toDouble());
}

std::optional<QString> TimelineTracks::dragKey() const { return drag_ ? std::optional(drag_->key()) : std::nullopt; }

std::optional<Track> TimelineTracks::trackAt(double y) const {
    for (Track track : {Track::video, Track::zoom, Track::mark}) {
        const double top = trackTop(track);
        const double height = track == Track::mark ? marksHeight() : TimelineBars::trackHeight;
        // The lower edge is left out, and the gaps between tracks belong to none, so a point there
        // gives no track.
        if (y >= top && y < top + height) return track;
    }
    return std::nullopt;
}

TimelineTracks::Hit TimelineTracks::hitAt(QPointF point) const {
    const std::optional<Track> track = trackAt(point.y());
    if (!track) return {};
    const QList<TimelineBarSpec>& list = bars(*track);
    const std::optional<EditorSelection> selected = model_.selection();
    auto edgeOf = [&](const TimelineBarSpec& bar) {
        const QRectF r = barRect(bar);
        // A third of the width at most, so that a narrow bar can still be moved: on a bar 9 pt
        // wide each handle takes no more than 3 pt and at least 3 pt remain for the body.
        const double handle = std::min(TimelineBars::handleWidth, r.width() / 3);
        if (point.x() < r.left() + handle) return TimelineEdge::start;
        if (point.x() >= r.right() - handle) return TimelineEdge::end;
        return TimelineEdge::body;
    };
    // Only the bars across the point can be hit: a track may hold thousands.
    // (A point either side, so that rounding never loses a bar at its very edge.)
    const std::vector<qsizetype> across = barsAcross(*track, point.x() - 1, point.x() + 1);
    // The selected bar lies above the others; then the later ones above the earlier.
    for (const qsizetype i : across)
        if (selected == selectionOf(list[i]) && barRect(list[i]).contains(point)) return {&list[i], edgeOf(list[i])};
    // The positions come in ascending order and later bars are painted over earlier ones, so going
    // backwards finds the topmost bar first.
    for (auto it = across.rbegin(); it != across.rend(); ++it)
        if (barRect(list[*it]).contains(point)) return {&list[*it], edgeOf(list[*it])};
    return {};
}

void TimelineTracks::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressAt_ = event->position();
    const Hit hit = hitAt(pressAt_);
    if (hit.bar) {
        // A press on a bar is the bar's alone: it selects it and starts its drag.
        const EditorSelection selection = selectionOf(*hit.bar);
        if (model_.selection() != selection) model_.setSelection(selection);
        const TimelineBarSpec bar = *hit.bar;
        // The snap targets are gathered once, at the press, and not again while the bar moves.
        drag_ = std::make_unique<TimelineBarDrag>(bar, hit.edge,
                                                  TimelineBars::snapTargets(model_.project(), model_.duration(),
                                                                            model_.playhead(), bar.track, bar.id));
        return;
    }
    // Empty when the press falls in a gap between tracks: it still scrubs, but its release is no
    // click.
    pressedTrack_ = trackAt(pressAt_.y());
    scrubFrom_ = pressAt_;
    scrub(pressAt_.x());
}

void TimelineTracks::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (drag_) {
        // The distance is counted from the press, not from the previous move: a press at 100
        // followed by moves to 104 and 110 passes 4 and then 10. When no span comes back, the
        // model is left alone.
        if (const std::optional<TimeSpan> span =
                drag_->move(at.x() - pressAt_.x(), viewport_.geometry().pixelsPerSecond))
            retime(*drag_, *span);
        return;
    }
    if (scrubFrom_) {
        scrub(at.x());
        return;
    }
    const Hit hit = hitAt(at);
    setCursor(hit.bar && hit.edge != TimelineEdge::body ? Qt::SplitHCursor : Qt::ArrowCursor);
    // The inner max keeps the upper limit at 0 or more, as std::clamp needs its limits in order.
    // The hover time is set over existing zooms as well; whether a ghost appears is decided when
    // painting.
    if (trackAt(at.y()) == Track::zoom)
        setHover(std::clamp(timeAt(at.x()), 0.0, std::max(0.0, model_.duration())));
    else
        setHover(std::nullopt);
}

void TimelineTracks::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    const double duration = std::max(0.0, model_.duration());
    if (drag_) {
        // Read before the reset, which destroys the drag. The drag is gone before the model is
        // called, so dragKey() is already empty for anyone who asks during that call.
        const bool moved = drag_->moved();
        drag_.reset();
        // The drag's gesture ends here: one that came back where it began leaves no step.
        if (moved) model_.endEdit();
        // A click on a bar moves the playhead to the clicked time.
        if (!moved) model_.seek(std::clamp(timeAt(at.x()), 0.0, duration));
        return;
    }
    if (!scrubFrom_) return;
    const QPointF travel = at - *scrubFrom_;
    // The press is copied and cleared before emptyClick() runs, so whatever that sets off finds no
    // press in progress.
    const std::optional<Track> track = pressedTrack_;
    scrubFrom_.reset();
    pressedTrack_.reset();
    // Only the straight distance between press and release counts: a pointer that wandered off and
    // came back within the slop still clicks.
    if (track && std::hypot(travel.x(), travel.y()) < TimelineBars::clickSlop)
        emptyClick(*track, std::clamp(timeAt(at.x()), 0.0, duration));
}

void TimelineTracks::leaveEvent(QEvent*) { setHover(std::nullopt); }

void TimelineTracks::wheelEvent(QWheelEvent* event) {
    // A sideways swipe scrolls the timeline through its scroll bar; anything
    // else goes on to the vertical scroll of the tracks.
    const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() : event->pixelDelta();
    // A swipe that is equally strong both ways counts as vertical.
    if (std::abs(delta.x()) > std::abs(delta.y())) {
        // Pixel deltas are used as they are. Otherwise 120 units make one notch: a delta of -120
        // at 3 lines per notch pans by 3 * pointsPerLine. The sign is turned in both cases.
        const double pan = event->pixelDelta().isNull()
                               ? -delta.x() / 120.0 * QApplication::wheelScrollLines() * ViewportEvents::pointsPerLine
                               : -delta.x();
        viewport_.pan(pan);
        event->accept();
        return;
    }
    // An ignored wheel event is passed on to the parent widget.
    event->ignore();
}

void TimelineTracks::setHover(std::optional<double> hover) {
    if (zoomHover_ == hover) return;
    zoomHover_ = hover;
    // The ghost is painted over the kept layer and not into it, so repainting this strip is enough
    // and valid bars are not drawn again.
    update(QRect(0, int(kZoomTrackTop), width(), int(TimelineBars::trackHeight)));
}

void TimelineTracks::scrub(double x) { model_.scrub(timeAt(x)); }

void TimelineTracks::retime(const TimelineBarDrag& drag, TimeSpan span) {
    const TimelineBarSpec& bar = drag.bar();
    switch (bar.track) {
    case Track::video:
        // At most one of the two flags is true: the one for the edge being dragged, and only if
        // the bar was touching there. Moving the body passes false for both. Each step of a drag
        // hands over the drag's key, here and in the cases below, until the release calls
        // endEdit().
        model_.retimeSegment(bar.id, span.start, span.end, drag.key(),
                             drag.edge() == TimelineEdge::start && bar.touching.start,
                             drag.edge() == TimelineEdge::end && bar.touching.end);
        return;
    case Track::zoom:
        model_.updateZoom(bar.id, drag.key(), [&](ZoomSegment& z) {
            z.start = span.start;
            z.end = span.end;
        });
        return;
    case Track::mark:
        model_.updateMark(bar.id, drag.key(), [&](TimedMark& m) {
            m.start = span.start;
            m.end = span.end;
        });
        return;
    }
}

// A click on the empty Video track does nothing beyond the scrub that the press already made.
void TimelineTracks::emptyClick(Track track, double time) {
    if (track == Track::zoom) {
        if (model_.addZoom(time)) return;
        QList<TimeSpan> spans;
        for (const TimelineBarSpec& bar : zooms_) spans.append(bar.span);
        refusedZoom_ = TimelineRange::freeGap(time, spans, model_.duration());
        // Counts each refusal, so that two in the same gap can still be told apart.
        ++refusalCount_;
        // Starting an animation that is already running has no effect, so it is stopped first and
        // the flash begins again from 0.
        cue_.stop();
        cue_.start();
        return;
    }
    if (track == Track::mark) {
        const double x = xOf(time);
        // The anchor is worked out from the clamped time, so a click past the end is anchored at
        // the end. An x of 150.4 gives a left side of round(149.4) = 149 and a width of 2. It lies
        // on the first lane, whichever lane was clicked.
        emit markRequested(time, QRect(int(std::round(x - 1)), int(kMarksTrackTop), 2, int(TimelineBars::trackHeight)));
    }
}

// Whatever a label reads from the bar has to be compared in drawsAlike() too, or a changed label
// would stay undrawn in the kept layer.
QString TimelineTracks::labelOf(const TimelineBarSpec& bar) const {
    switch (bar.track) {
    case Track::video: return Time::clock(bar.span.end - bar.span.start) + TimelineBars::speedSuffix(bar.speed);
    case Track::zoom: return TimelineBars::zoomLabel(bar.level);
    case Track::mark: break;
    }
    return TimelineBars::markName(bar.kind);
}

}  // namespace pelmar
