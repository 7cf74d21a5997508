/*
 * Draws and runs the timeline strip of a video editor: a toolbar, a time ruler, three stacked
 * tracks of bars and a playhead. One shared viewport holds the scroll offset and scale, and ruler,
 * tracks and playhead all turn times into x positions through it. Mouse input becomes calls on the
 * model, whose signals come back to rebuild the bars, refresh the buttons and repaint. The tracks
 * paint their bars into a cached image, in slices when there are many, and lay the hover ghost and
 * the refusal flash over it at paint time. Children must exist before the model and viewport
 * signals are connected, because the slots use them.
 */
#include "timeline/VideoTimeline.h"

#include "design/Icons.h"
#include "design/PButton.h"
#include "design/TooltipTrigger.h"
#include "design/core/Palette.h"
#include "design/core/PoolPainting.h"
#include "design/core/Typeface.h"
#include "timeline/TimelineControls.h"
#include "timeline/ViewportEvents.h"
#include "video-editor/core/Time.h"
#include "video-editor/core/VideoEditorModel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace pelmar {

namespace {

using Track = TimelineBarSpec::Track;
using Style = TimelineBarSpec::Style;

constexpr double kRulerHeight = 22;
constexpr double kRulerMargin = 80;  // points of ticks made beyond each side of the visible window
constexpr double kClipGrey = 28 / 255.0;
// Each track starts one bar height plus one gap below the previous one. This holds only because
// the marks track, the one that grows with its lanes, comes last.
constexpr double kZoomTrackTop = TimelineBars::trackHeight + TimelineTracks::trackGap;
constexpr double kMarksTrackTop = 2 * kZoomTrackTop;

// Stops playback, clears the selection and moves the playhead to `t`: what
// pressing or dragging on the ruler or on empty track space does.
void scrubTo(VideoEditorModel& model, double t) {
    model.setIsPlaying(false);
    model.playback().pause();
    // Dragging calls this at every mouse move, so the selection is cleared only when there is one.
    if (model.selection()) model.setSelection(std::nullopt);
    // Times come from a division by the scale and may be infinite or NaN; a NaN would pass
    // straight through std::clamp, so such values become 0. The inner max keeps the upper bound
    // from falling below the lower one, for which std::clamp is undefined.
    model.seek(std::clamp(std::isfinite(t) ? t : 0.0, 0.0, std::max(0.0, model.session().duration)));
}

// Pairs the bar's id with its track, so that it can be compared with the model's selection. The
// mark case leaves the switch and returns below, which gives every path a result without a default
// label.
EditorSelection selectionOf(const TimelineBarSpec& bar) {
    switch (bar.track) {
    case Track::video: return EditorSelection::video(bar.id);
    case Track::zoom: return EditorSelection::zoom(bar.id);
    case Track::mark: break;
    }
    return EditorSelection::mark(bar.id);
}

// Whether two builds of a bar draw the same pixels (bounds are not drawn).
bool drawsAlike(const TimelineBarSpec& a, const TimelineBarSpec& b) {
    // Whatever paintBar or barRect reads from a bar has to be compared here, or a change to it
    // would leave old pixels in the cached layer. The track is left out because rebuild compares
    // one track's list at a time.
    return a.id == b.id && a.span == b.span && a.style == b.style && a.lane == b.lane && a.speed == b.speed &&
           a.level == b.level && a.kind == b.kind;
}

struct BarColours {
    QColor fill, border, text;
};

BarColours coloursOf(Style style) {
    // Scales the alpha the colour already has instead of replacing it: a colour at 0.5 scaled by
    // 0.45 ends at 0.225.
    auto alpha = [](QColor c, double a) {
        c.setAlphaF(c.alphaF() * a);
        return c;
    };
    switch (style) {
    case Style::zoomOff: return {QColor::fromRgbF(1, 1, 1, 0.04), Palette::hairline(), Palette::muted()};
    case Style::zoomOn: return {Palette::greenTint(), alpha(Palette::green(), 0.45), Palette::greenSoft()};
    case Style::clip:
        return {QColor::fromRgbF(kClipGrey, kClipGrey, kClipGrey), Palette::hairlineStrong(), Palette::ink2()};
    case Style::mark: break;
    }
    return {alpha(Palette::annotate(), 0.18), alpha(Palette::annotate(), 0.5), Palette::annotate()};
}

// Thin scroll bars in the window's colours: a faint rounded handle, no arrows.
QString timelineScrollBarStyle() {
    return QStringLiteral(
        "QScrollBar { background: transparent; border: none; margin: 0; }"
        "QScrollBar:horizontal { height: 8px; } QScrollBar:vertical { width: 8px; }"
        "QScrollBar::handle { background: rgba(255, 255, 255, 46); border-radius: 3px; margin: 1px; }"
        "QScrollBar::handle:hover { background: rgba(255, 255, 255, 80); }"
        "QScrollBar::handle:horizontal { min-width: 24px; } QScrollBar::handle:vertical { min-height: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
}

// The vertical scroll around the tracks. It asks for the tracks' height as
// they are now: QScrollArea keeps the size its content first asked for, so
// a lane added later would stay hidden behind a scroll bar.
class TracksScrollArea final : public QScrollArea {
public:
    QSize sizeHint() const override {
        QSize size = QScrollArea::sizeHint();
        // A scroll area's height includes its frame above and below the content, so both are
        // added.
        if (widget()) size.setHeight(widget()->height() + 2 * frameWidth());
        return size;
    }
};

// The track labels left of the tracks: symbol and title, each at the top of its track.
class TimelineTrackLabels final : public QWidget {
public:
    TimelineTrackLabels() {
        setFixedWidth(VideoTimeline::labelColumn);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const struct {
            Track track;
            const char* title;
            const char* symbol;
        } rows[] = {{Track::video, "Video", "display"},
                    {Track::zoom, "Zoom", "plus.magnifyingglass"},
                    {Track::mark, "Marks", "arrow.up.right"}};
        painter.setFont(Typeface::sans(12, QFont::DemiBold));
        for (const auto& row : rows) {
            const double top = TimelineTracks::trackTop(row.track);
            Icons::render(painter, QRectF(0, top + 14, 12, 12), QString::fromLatin1(row.symbol), Palette::muted());
            painter.setPen(Palette::muted());
            painter.drawText(QRectF(18, top, width() - 18, TimelineBars::trackHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromLatin1(row.title));
        }
    }
};

// Over the ruler and the tracks, taking no clicks: the playhead at its time.
class TimelinePlayheadLayer final : public QWidget {
public:
    // The tracks' viewport tells how far down the line reaches, and the column gives the x where
    // the time area begins. Both must lie inside the parent widget, since painting maps their
    // positions with mapTo, which needs an ancestor.
    TimelinePlayheadLayer(VideoEditorModel& model, TimelineViewport& viewport, QWidget* tracksViewport,
                          QWidget* tracksColumn, QWidget* parent)
        : QWidget(parent), model_(model), viewport_(viewport), tracksViewport_(tracksViewport),
          tracksColumn_(tracksColumn) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double pps = viewport_.geometry().pixelsPerSecond;
        const double left = tracksColumn_->mapTo(parentWidget(), QPoint()).x();
        const double width = viewport_.metrics().width;
        const QRect tracks = QRect(tracksViewport_->mapTo(parentWidget(), QPoint(0, 0)), tracksViewport_->size());
        // QRect::bottom() is the last row inside the rectangle, so one is added for the true edge:
        // top 32 and height 150 give 181, then 182. Subtracting y() turns the parent's coordinates
        // into this layer's.
        const double bottom = tracks.bottom() + 1 - y();
        QPainter painter(this);
        // The playhead may be scrolled out of view on either side; the clip keeps it off the track
        // labels and out of the room right of the tracks.
        painter.setClipRect(QRectF(left, 0, width, bottom));
        // Same mapping as TimelineTracks::xOf, shifted by the column's left edge. At 100 points
        // per second and an offset of 200, a playhead at 5 s lies 300 points right of the inset.
        const double x = left + TimelineViewport::leadingInset + model_.playhead() * pps - viewport_.metrics().offset;
        Playhead::paint(painter, x, 0, bottom);
    }

private:
    VideoEditorModel& model_;
    TimelineViewport& viewport_;
    QWidget* tracksViewport_;
    QWidget* tracksColumn_;
};

}  // namespace

// --- Ruler -------------------------------------------------------------------

TimelineRuler::TimelineRuler(VideoEditorModel& model, TimelineViewport& viewport, QWidget* parent)
    : QWidget(parent), model_(model), viewport_(viewport) {
    setFixedHeight(int(kRulerHeight));
    setFocusPolicy(Qt::NoFocus);
}

void TimelineRuler::scrub(double x) {
    const double pps = viewport_.geometry().pixelsPerSecond;
    // Reverses the mapping used for painting. The result may fall before 0 or past the end, since
    // scrubTo clamps it.
    scrubTo(model_, (x + viewport_.metrics().offset - TimelineViewport::leadingInset) / pps);
}

void TimelineRuler::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    scrub(event->position().x());
}

void TimelineRuler::mouseMoveEvent(QMouseEvent* event) {
    // During a move button() reports no button, so the held ones are read from buttons().
    if (event->buttons() & Qt::LeftButton) scrub(event->position().x());
}

void TimelineRuler::paintEvent(QPaintEvent*) {
    const TimelineGeometry g = viewport_.geometry();
    // Written as a negated comparison so that a NaN scale is turned away together with zero and
    // negative ones.
    if (!(g.pixelsPerSecond > 0) || g.duration <= 0) return;
    const TimelineTicks ticks = TimelineTicks::layout(g.pixelsPerSecond);
    // Seconds between neighbouring ticks: a step of 5 s in 5 subdivisions puts one at every
    // second, with a label on each fifth.
    const double minor = ticks.step / ticks.subdivisions;
    const double offset = viewport_.metrics().offset;
    const double inset = TimelineViewport::leadingInset;
    // The visible stretch in seconds, widened by the margin and cut to the recording. A label runs
    // to the right of its tick, so ticks a little left of the window are still needed for the text
    // that reaches into it.
    const TimeRange window{
        std::clamp((offset - kRulerMargin - inset) / g.pixelsPerSecond, 0.0, g.duration),
        std::clamp((offset + width() + kRulerMargin - inset) / g.pixelsPerSecond, 0.0, g.duration)};
    const auto [first, last] = ticks.indices(window, g.duration);
    QPainter painter(this);
    painter.setFont(Typeface::sans(10, QFont::DemiBold));
    // Labels less than a second apart use Time::clock; from a step of 1 s on they use
    // Time::shortClock.
    const bool tenths = ticks.step < 1;
    // The range is half open. Each time is computed from its whole-number index, so no rounding
    // error builds up along the ruler and the remainder test picks out the labelled ticks exactly.
    for (long long i = first; i < last; ++i) {
        const double t = double(i) * minor;
        // Rounded to a whole point, so the one-point lines all come out equally sharp while
        // scrolling.
        const double x = std::round(inset + t * g.pixelsPerSecond - offset);
        if (i % ticks.subdivisions != 0) {
            painter.fillRect(QRectF(x, kRulerHeight - 6, 1, 6), Palette::hairline());
            continue;
        }
        painter.fillRect(QRectF(x, 0, 1, kRulerHeight), Palette::hairlineStrong());
        painter.setPen(Palette::muted());
        painter.drawText(QRectF(x + 4, 0, 80, kRulerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         tenths ? Time::clock(t) : Time::shortClock(t));
    }
}

// --- Tracks ------------------------------------------------------------------

TimelineTracks::TimelineTracks(VideoEditorModel& model, TimelineViewport& viewport, QWidget* parent)
    : QWidget(parent), model_(model), viewport_(viewport) {
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, moves arrive only while a button is held, and neither the resize cursor
    // nor the zoom ghost would follow a free pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cue_.setStartValue(0.0);
    cue_.setEndValue(TimelineBars::cueRise + TimelineBars::cueFall);
    // The value runs from 0 to the total number of seconds over that same time in milliseconds, so
    // the current value is simply the seconds since the flash began, which is what
    // TimelineBars::cueOpacity is given.
    cue_.setDuration(int(1000 * (TimelineBars::cueRise + TimelineBars::cueFall)));
    connect(&cue_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // Fills the lists before the first paint. The heightChanged this sends has no listener yet,
    // which is why VideoTimeline calls layOutTracks itself once it is connected.
    rebuild();
}

// Makes the bars anew from the project, marks the changed parts of the cached layer as outdated
// and fits the widget's height to the lanes. Old and new lists must be compared before the old
// ones are replaced.
void TimelineTracks::rebuild() {
    const double duration = model_.session().duration;
    const EditorProject& project = model_.project();
    QList<TimelineBarSpec> clips = TimelineBars::clips(project, duration);
    QList<TimelineBarSpec> zooms = TimelineBars::zooms(project, duration);
    QList<TimelineBarSpec> marks = TimelineBars::marks(project, duration);
    // Only where a bar looks different is the layer redrawn: a drag step moves one bar.
    const auto compare = [this](const QList<TimelineBarSpec>& before, const QList<TimelineBarSpec>& after) {
        // With a different count the bars can no longer be paired by position, so the whole layer
        // is redrawn.
        if (before.size() != after.size()) {
            layerValid_ = QRegion();
            return;
        }
        for (qsizetype i = 0; i < before.size(); ++i)
            if (!drawsAlike(before[i], after[i])) {
                // Both places need redrawing: a bar that moves from 100–200 to 150–250 must vanish
                // from the first and appear in the second.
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
    // The indexes answer with positions in the lists, so they are rebuilt together with them.
    clipIndex_ = TimelineBarIndex(clips_);
    zoomIndex_ = TimelineBarIndex(zooms_);
    markIndex_ = TimelineBarIndex(marks_);
    // A drawing under way refers to bars by their position in the old lists, which may now mean
    // another bar or lie past the end.
    dropLayerJob();
    int lanes = 1;
    // Lanes count from 0, so a bar in lane 2 means three lanes. With no marks the track still
    // keeps one.
    for (const TimelineBarSpec& bar : marks_) lanes = std::max(lanes, bar.lane + 1);
    const int height = int(std::ceil(kMarksTrackTop + TimelineBars::marksHeight(lanes)));
    // Set before the height changes, because marksHeight reads it and listeners to heightChanged
    // may ask for it. It is also part of the layer's key, so a new lane count gives a new layer.
    lanes_ = lanes;
    // The minimum is checked too, because the widget may happen to have the right height without
    // being fixed to it. The signal is sent only on a change, which spares a new layout at each
    // drag step.
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
        emit heightChanged();
    }
    update();
}

// The reference, and any pointer to a bar taken from it, is good only until the next rebuild
// replaces the list.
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

// Returns positions in the track's list. Very short bars are drawn wider than their time, so the
// least drawn width is passed along in seconds: a least width of 6 points at 100 points per second
// would be 0.06 s. Without it the widened part of a bar could be missed.
std::vector<qsizetype> TimelineTracks::barsAcross(Track track, double left, double right) const {
    const double pps = viewport_.geometry().pixelsPerSecond;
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

// Widget x of a time. At 50 points per second and an offset of 100, 4 s lies 200 - 100 = 100
// points right of the inset; timeAt leads from there back to 4.
double TimelineTracks::xOf(double t) const {
    return TimelineViewport::leadingInset + t * viewport_.geometry().pixelsPerSecond - viewport_.metrics().offset;
}

// Not clamped: x positions left of the start give negative times and ones past the end give times
// beyond the duration, so callers that need a valid time clamp it themselves.
double TimelineTracks::timeAt(double x) const {
    return (x + viewport_.metrics().offset - TimelineViewport::leadingInset) / viewport_.geometry().pixelsPerSecond;
}

// Painting, hit testing and invalidation all take their rectangle from here, so they agree. A bar
// that would be narrower than the smallest width grows to the right, while its left edge stays at
// its start time.
QRectF TimelineTracks::barRect(const TimelineBarSpec& bar) const {
    const double pps = viewport_.geometry().pixelsPerSecond;
    const double width = std::max(TimelineBars::smallestBar, (bar.span.end - bar.span.start) * pps);
    return QRectF(xOf(bar.span.start), trackTop(bar.track) + bar.lane * TimelineBars::lanePitch, width,
                  TimelineBars::trackHeight);
}

// Zero whenever the animation is not running, which is how paintEvent knows to draw no flash.
double TimelineTracks::cueOpacity() const {
    if (cue_.state() != QAbstractAnimation::Running) return 0;
    return TimelineBars::cueOpacity(cue_.currentValue().toDouble());
}

std::optional<QString> TimelineTracks::dragKey() const {
    return drag_ ? std::optional(drag_->key()) : std::nullopt;
}

// A track owns its top edge but not its bottom one, and the gaps between tracks belong to none.
// Only the marks track's height depends on its lanes.
std::optional<Track> TimelineTracks::trackAt(double y) const {
    for (Track track : {Track::video, Track::zoom, Track::mark}) {
        const double top = trackTop(track);
        const double height = track == Track::mark ? marksHeight() : TimelineBars::trackHeight;
        if (y >= top && y < top + height) return track;
    }
    return std::nullopt;
}

// Finds the bar under the point and which part of it was met. The returned pointer leads into the
// track's list, so it must not be kept across a rebuild.
TimelineTracks::Hit TimelineTracks::hitAt(QPointF point) const {
    const std::optional<Track> track = trackAt(point.y());
    if (!track) return {};
    const QList<TimelineBarSpec>& list = bars(*track);
    const std::optional<EditorSelection> selected = model_.selection();
    auto edgeOf = [&](const TimelineBarSpec& bar) {
        const QRectF r = barRect(bar);
        // On narrow bars the handles shrink to a third each: a bar 12 points wide gets at most 4
        // on either side, so the middle can still be grabbed to move it whole.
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
    for (auto it = across.rbegin(); it != across.rend(); ++it)
        if (barRect(list[*it]).contains(point)) return {&list[*it], edgeOf(list[*it])};
    return {};
}

// Decides what the press is for until release: either drag_ is set, or scrubFrom_ is, and the move
// and release handlers go by which one they find.
void TimelineTracks::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressAt_ = event->position();
    const Hit hit = hitAt(pressAt_);
    if (hit.bar) {
        // A press on a bar is the bar's alone: it selects it and starts its drag.
        const EditorSelection selection = selectionOf(*hit.bar);
        if (model_.selection() != selection) model_.setSelection(selection);
        // Copied because the hit points into a list that a rebuild replaces, and the drag's own
        // changes to the project can cause one.
        const TimelineBarSpec bar = *hit.bar;
        // The times the bar may snap to are gathered once, at the press, and stay the same for the
        // whole drag.
        drag_ = std::make_unique<TimelineBarDrag>(
            bar, hit.edge,
            TimelineBars::snapTargets(model_.project(), model_.session().duration, model_.playhead(), bar.track, bar.id));
        return;
    }
    // Remembered for the release, so that a click counts for the track where it began.
    pressedTrack_ = trackAt(pressAt_.y());
    scrubFrom_ = pressAt_;
    scrub(pressAt_.x());
}

void TimelineTracks::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (drag_) {
        // The distance is measured from the press, not from the previous move, so nothing is lost
        // or added up over many small steps. When the drag returns no span, the project is left as
        // it is.
        if (const std::optional<TimeSpan> span = drag_->move(at.x() - pressAt_.x(), viewport_.geometry().pixelsPerSecond))
            retime(*drag_, *span);
        return;
    }
    if (scrubFrom_) {
        scrub(at.x());
        return;
    }
    const Hit hit = hitAt(at);
    // Reached only with neither a drag nor a scrub under way, so the cursor and the ghost keep
    // their state during either.
    setCursor(hit.bar && hit.edge != TimelineEdge::body ? Qt::SplitHCursor : Qt::ArrowCursor);
    if (trackAt(at.y()) == Track::zoom)
        setHover(std::clamp(timeAt(at.x()), 0.0, std::max(0.0, model_.session().duration)));
    else
        setHover(std::nullopt);
}

void TimelineTracks::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    const double duration = std::max(0.0, model_.session().duration);
    if (drag_) {
        // Read before the drag is destroyed on the next line.
        const bool moved = drag_->moved();
        drag_.reset();
        // Called once at the end of a drag that moved, after all its steps were sent under the
        // same key. A plain click changed nothing and has no edit to end.
        if (moved) model_.endEdit();
        // A click on a bar moves the playhead to the clicked time.
        if (!moved) model_.seek(std::clamp(timeAt(at.x()), 0.0, duration));
        return;
    }
    if (!scrubFrom_) return;
    const QPointF travel = at - *scrubFrom_;
    const std::optional<Track> track = pressedTrack_;
    // Cleared before emptyClick, because that may add a zoom or open the picker, and whatever
    // follows should find no press under way.
    scrubFrom_.reset();
    pressedTrack_.reset();
    // Only a release close to its press counts as a click: 3 points across and 4 down make a
    // distance of 5, which is compared with the slop. Presses that began in a gap between tracks
    // have no track and do nothing more.
    if (track && std::hypot(travel.x(), travel.y()) < TimelineBars::clickSlop)
        emptyClick(*track, std::clamp(timeAt(at.x()), 0.0, duration));
}

void TimelineTracks::leaveEvent(QEvent*) { setHover(std::nullopt); }

void TimelineTracks::wheelEvent(QWheelEvent* event) {
    // A sideways swipe scrolls the timeline through its scroll bar; anything
    // else goes on to the vertical scroll of the tracks.
    const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() : event->pixelDelta();
    if (std::abs(delta.x()) > std::abs(delta.y())) {
        // A wheel without pixel deltas reports 120 units per notch, so with three lines per notch
        // one notch pans by three times pointsPerLine. The sign is turned round because a positive
        // delta moves towards the start, which lowers the offset.
        const double pan = event->pixelDelta().isNull()
                               ? -delta.x() / 120.0 * QApplication::wheelScrollLines() * ViewportEvents::pointsPerLine
                               : -delta.x();
        viewport_.pan(pan);
        event->accept();
        return;
    }
    // An ignored wheel event passes to the parent widget, which lets the scroll area receive it.
    event->ignore();
}

// Repaints only the zoom track's strip, and only when the value changes, since this runs at every
// free mouse move.
void TimelineTracks::setHover(std::optional<double> hover) {
    if (zoomHover_ == hover) return;
    zoomHover_ = hover;
    update(QRect(0, int(kZoomTrackTop), width(), int(TimelineBars::trackHeight)));
}

void TimelineTracks::scrub(double x) { scrubTo(model_, timeAt(x)); }

// Every step of one drag carries the same key to the model. The zoom and mark edits capture the
// span by reference, so they have to run before the update call returns.
void TimelineTracks::retime(const TimelineBarDrag& drag, TimeSpan span) {
    const TimelineBarSpec& bar = drag.bar();
    switch (bar.track) {
    case Track::video:
        // The two flags are true only when the dragged edge is one where the clip touches its
        // neighbour. Dragging the end of a clip that touches on both sides passes false, then
        // true; moving the body passes false for both.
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

// A click on the video track needs nothing here, as the press has already moved the playhead.
void TimelineTracks::emptyClick(Track track, double time) {
    if (track == Track::zoom) {
        // A refused zoom falls through to the flash, which covers the free gap around the clicked
        // time.
        if (model_.addZoom(time)) return;
        QList<TimeSpan> spans;
        for (const TimelineBarSpec& bar : zooms_) spans.append(bar.span);
        refusedZoom_ = TimelineRange::freeGap(time, spans, model_.session().duration);
        ++refusalCount_;
        // Starting an animation that is already running does nothing, so it is stopped first; a
        // second refusal then flashes from the beginning.
        cue_.stop();
        cue_.start();
        return;
    }
    if (track == Track::mark) {
        // Computed from the clamped time, not from the pointer, so a click beyond the end anchors
        // the picker at the end. The anchor is two points wide, centred on that time.
        const double x = xOf(time);
        emit markRequested(time, QRect(int(std::round(x - 1)), int(kMarksTrackTop), 2, int(TimelineBars::trackHeight)));
    }
}

QString TimelineTracks::labelOf(const TimelineBarSpec& bar) const {
    switch (bar.track) {
    // A clip shows its length, not its position: a span from 12 to 15.5 gives the clock text for
    // 3.5 s. The length is not divided by the speed, which follows as a suffix.
    case Track::video: return Time::clock(bar.span.end - bar.span.start) + TimelineBars::speedSuffix(bar.speed);
    case Track::zoom: return TimelineBars::zoomLabel(bar.level);
    case Track::mark: break;
    }
    return TimelineBars::markName(bar.kind);
}

void TimelineTracks::paintTrack(QPainter& painter, Track track, double height) const {
    const double pps = viewport_.geometry().pixelsPerSecond;
    const double duration = std::max(0.0, model_.session().duration);
    // Spans the whole recording, so it may reach far beyond the view on both sides; the painter's
    // clip cuts it, and the rounded ends show only at the real start and end.
    const QRectF r(xOf(0), trackTop(track), duration * pps, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.03));
    painter.drawRoundedRect(r, 8, 8);
    painter.setPen(QPen(Palette::hairline(), 1));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half a point of inset keeps the one-point line inside the
    // track.
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// Expects the caller to have set the font, and to have left the painter clipped to the area being
// redrawn.
void TimelineTracks::paintBar(QPainter& painter, const TimelineBarSpec& bar, bool selected) const {
    const QRectF r = barRect(bar);
    const BarColours colours = coloursOf(bar.style);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.fill);
    painter.drawRoundedRect(r, 6, 6);
    painter.setPen(QPen(colours.border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    // Text starts 10 points in, so bars up to 20 points wide go without. The clip is intersected
    // with the one in force, and save and restore keep it from affecting the next bar.
    if (r.width() > 20) {
        painter.save();
        painter.setClipRect(r.adjusted(10, 0, -2, 0), Qt::IntersectClip);
        painter.setPen(colours.text);
        painter.drawText(r.adjusted(10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, labelOf(bar));
        painter.restore();
    }
    if (selected) {
        painter.setPen(QPen(Palette::green(), 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the pen's width, so the outline stays within the bar's own rectangle and
        // invalidateBar covers it as well.
        painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
    }
}

// Uses the offset and scale of this moment. Should they differ from those the layer was drawn
// with, paintEvent throws the whole layer away through its key, so a rectangle that does not match
// does no harm.
void TimelineTracks::invalidateBar(const TimelineBarSpec& bar) {
    // Two points around the bar hold its antialiased edge.
    layerValid_ -= barRect(bar).toAlignedRect().adjusted(-2, -2, 2, 2);
}

// Lists what to paint in the given area, in painting order. It goes by layerSelection_ rather than
// the model's selection, so paintEvent must bring the two into line first.
TimelineTracks::LayerJob TimelineTracks::layerJob(const QRegion& area) const {
    // Only the bars that reach into the area are drawn: a long recording has
    // thousands, and bars outside the visible part cost nothing.
    const QRectF reach = QRectF(area.boundingRect()).adjusted(-2, -2, 2, 2);
    std::vector<std::pair<Track, qsizetype>> order;
    std::optional<std::pair<Track, qsizetype>> selected;
    for (Track track : {Track::video, Track::zoom, Track::mark}) {
        const QList<TimelineBarSpec>& list = bars(track);
        for (const qsizetype i : barsAcross(track, reach.left(), reach.right())) {
            // The index looks at time only; this test also drops marks in lanes above or below the
            // area.
            if (!barRect(list[i]).intersects(reach)) continue;
            if (layerSelection_ == selectionOf(list[i])) {
                selected = {track, i};
                continue;
            }
            order.emplace_back(track, i);
        }
    }
    // The selected bar lies above the others with its outline.
    if (selected) order.push_back(*selected);
    // The font is made here and travels with the job, so the painting on the pool thread does not
    // have to make one.
    return {area, std::move(order), 0, selected.has_value(), Typeface::sans(11, QFont::DemiBold)};
}

void TimelineTracks::paintLayer(const LayerJob& job, std::size_t end) {
    QPainter painter(&layer_);
    // Bars are computed in widget coordinates while the image starts at the key's corner. With
    // that corner at y 300, something at y 310 lands on row 10 of the image. The clip is set after
    // the move, so it too is in widget coordinates.
    painter.translate(-layerKey_.rect.topLeft());
    painter.setClipRegion(job.area);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only the first slice clears the area and draws the track backgrounds; doing so again would
    // wipe out the bars of earlier slices.
    if (job.next == 0) {
        // With the usual blending, painting a transparent colour changes nothing; source mode
        // really replaces the old pixels.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(job.area.boundingRect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        paintTrack(painter, Track::video, TimelineBars::trackHeight);
        paintTrack(painter, Track::zoom, TimelineBars::trackHeight);
        paintTrack(painter, Track::mark, marksHeight());
    }
    painter.setFont(job.font);
    for (std::size_t k = job.next; k < end; ++k) {
        const auto& [track, i] = job.bars[k];
        // layerJob put the selected bar at the very end, so only the last bar of the whole job
        // gets the outline, not the last of each slice.
        paintBar(painter, bars(track)[i], job.selectedLast && k + 1 == job.bars.size());
    }
}

// Paints the next slice and returns true once the job is finished. It needs a job, and on true
// that job has been destroyed.
bool TimelineTracks::paintLayerSlice() {
    LayerJob& job = *layerJob_;
    // With 2500 bars and slices of 1000, the ends would be 1000, 2000 and 2500. An area without
    // bars is done in a single pass, which still clears it and draws the tracks.
    const std::size_t end = std::min(job.bars.size(), job.next + layerSlice);
    // Thousands of small shapes: see paintOnPoolThread.
    paintOnPoolThread([&] { paintLayer(job, end); });
    // Advancing here relies on the painting being over: the lambda refers to local variables and
    // to the layer, so the pool call must not return earlier.
    job.next = end;
    if (end < job.bars.size()) return false;
    // The area counts as drawn only when its last bar is in; until then it stays outdated, so a
    // dropped job leaves nothing half drawn marked as good.
    layerValid_ += job.area;
    layerJob_.reset();
    return true;
}

void TimelineTracks::continueLayer() {
    // Cleared first, so that the next slice can be queued from within this one. The job may have
    // been finished or dropped since the call was posted, hence the check.
    layerContinues_ = false;
    if (!layerJob_) return;
    // Copied because finishing the job destroys it before the area is needed.
    const QRect area = layerJob_->area.boundingRect();
    if (!paintLayerSlice()) continueLayerLater();
    update(area);
}

void TimelineTracks::continueLayerLater() {
    // The flag keeps at most one call waiting in the event loop, however often paint events ask
    // for more.
    if (std::exchange(layerContinues_, true)) return;
    QMetaObject::invokeMethod(this, &TimelineTracks::continueLayer, Qt::QueuedConnection);
}

void TimelineTracks::dropLayerJob() {
    if (!layerJob_) return;
    // What it had drawn is left to the next repaint of its area.
    const QRect area = layerJob_->area.boundingRect();
    layerJob_.reset();
    update(area);
}

// The steps depend on their order: first the layer is kept or replaced, then the selection is
// brought up to date, then outdated parts are drawn, and last the layer is copied to the screen
// with the ghost and the flash on top. Those two are not in the layer, so they can change without
// any bar being drawn again.
void TimelineTracks::paintEvent(QPaintEvent* event) {
    const double pps = viewport_.geometry().pixelsPerSecond;
    QPainter painter(this);
    // The device painted on: the window's backing store, or a picture render() draws into.
    const QPaintDevice* target = painter.paintEngine() ? painter.paintEngine()->paintDevice() : nullptr;
    const qreal ratio = target ? target->devicePixelRatioF() : devicePixelRatioF();
    // The layer holds the part of the tracks in view (and what is asked for
    // beyond it), never all of them: many marks stacked in lanes make the
    // tracks tens of thousands of points tall.
    QRect wanted = (event->region().boundingRect() | visibleRegion().boundingRect()) & rect();
    // The rectangle may be empty when the tracks are painted without being visible; the asked-for
    // region then decides.
    if (wanted.isEmpty()) wanted = event->region().boundingRect();
    // Holds what would shift or resize everything in the image. Changes to single bars are not in
    // it, as rebuild and the selection step below mark those through layerValid_.
    LayerKey key{viewport_.metrics().offset, pps, model_.session().duration, wanted, ratio, lanes_};
    LayerKey kept = key;
    // Compares all but the rectangle by borrowing the old one. A layer that covers y 0 to 400 thus
    // still serves a wish for 100 to 300, and scrolling back and forth within it draws nothing
    // new.
    kept.rect = layerKey_.rect;
    // The same layer serves while it holds what is wanted now.
    if (!layer_.isNull() && kept == layerKey_ && layerKey_.rect.contains(wanted)) key = kept;
    if (key != layerKey_ || layer_.isNull()) {
        layerKey_ = key;
        // Sized in device pixels: at a ratio of 2, 800 by 150 points become 1600 by 300 pixels.
        // Setting the ratio on the image lets the painting go on in points.
        layer_ = QImage(key.rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        layer_.setDevicePixelRatio(ratio);
        // A new QImage holds undefined pixels, and parts not drawn yet may be copied to the
        // screen.
        layer_.fill(Qt::transparent);
        layerValid_ = QRegion();
        layerJob_.reset();
    }
    if (const std::optional<EditorSelection> selected = model_.selection(); selected != layerSelection_) {
        // The selected bar lies above the others with its outline: redraw where it was and where it is.
        for (Track track : {Track::video, Track::zoom, Track::mark})
            for (const TimelineBarSpec& bar : bars(track))
                if (selectionOf(bar) == selected || selectionOf(bar) == layerSelection_) invalidateBar(bar);
        // Must change before a new job is built, since layerJob picks the bar to outline by it.
        // The old job is dropped because its order still ends with the bar selected before.
        layerSelection_ = selected;
        dropLayerJob();
    }
    QRegion stale = event->region() - layerValid_;
    if (layerJob_) {
        // A drawing under way carries on over its area; one more area starts it anew over both.
        if ((stale - layerJob_->area).isEmpty()) {
            stale = QRegion();
        } else {
            // The unfinished area joins the new one, since the reset job never marked it as drawn.
            stale += layerJob_->area;
            layerJob_.reset();
        }
    }
    if (!stale.isEmpty()) {
        layerJob_ = layerJob(stale);
        barsInLastDrawing_ = layerJob_->bars.size();
        // More bars than a slice are drawn a slice per turn of the event loop, so the window answers meanwhile.
        if (!paintLayerSlice()) continueLayerLater();
    }

    painter.setClipRegion(event->region());
    painter.drawImage(QPointF(layerKey_.rect.topLeft()), layer_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(Typeface::sans(11, QFont::DemiBold));

    // The zoom a click would add, under the pointer.
    if (zoomHover_) {
        QList<TimeSpan> spans;
        for (const TimelineBarSpec& bar : zooms_) spans.append(bar.span);
        if (const std::optional<TimeSpan> ghost = TimelineBars::hoverGhost(*zoomHover_, spans, model_.session().duration)) {
            const QRectF r(xOf(ghost->start), kZoomTrackTop, (ghost->end - ghost->start) * pps, TimelineBars::trackHeight);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.08));
            painter.drawRoundedRect(r, 6, 6);
            painter.save();
            painter.setClipRect(r, Qt::IntersectClip);
            QColor text = Palette::muted();
            text.setAlphaF(0.8);
            painter.setPen(text);
            painter.drawText(r.adjusted(10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             QStringLiteral("Add 2x zoom"));
            painter.restore();
        }
    }
    // The flash over a gap too small for a zoom.
    if (const double opacity = cueOpacity(); opacity > 0) {
        // The extent is measured in points from time zero, so the position of time zero in the
        // widget is added when drawing.
        const auto [x, width] = TimelineBars::cueExtent(refusedZoom_, pps);
        painter.setOpacity(opacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::danger());
        painter.drawRoundedRect(QRectF(xOf(0) + x, kZoomTrackTop, width, TimelineBars::trackHeight), 6, 6);
        painter.setOpacity(1);
    }
}

// --- The strip ---------------------------------------------------------------

VideoTimeline::VideoTimeline(VideoEditorModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("videoTimeline"));
    // Handed over before any child is made, so the first layout and scroll range already work with
    // the real length.
    viewport_.setDuration(model_.session().duration);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeToolbar());
    trackArea_ = makeTrackArea();
    column->addWidget(trackArea_);
    noVideo_ = new QLabel(QStringLiteral("No video on the timeline"));
    noVideo_->setFont(Typeface::sans(12, QFont::Normal));
    QPalette palette = noVideo_->palette();
    palette.setColor(QPalette::WindowText, Palette::muted());
    noVideo_->setPalette(palette);
    noVideo_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    noVideo_->setContentsMargins(0, 20, 0, 0);
    column->addWidget(noVideo_);
    column->addStretch(1);
    trackArea_->setVisible(model_.hasVideo());
    noVideo_->setVisible(!model_.hasVideo());

    // Connected only now because these slots use the buttons, the scroll bar and the playhead
    // layer. The two calls at the end make up for signals sent while the children were being
    // built.
    connect(&viewport_, &TimelineViewport::offsetChanged, this, &VideoTimeline::syncScrollBar);
    connect(&viewport_, &TimelineViewport::scaleChanged, this, &VideoTimeline::followScale);
    // Slots run in the order they were connected, so the tracks have their new bars before the
    // strip refreshes.
    connect(&model_, &VideoEditorModel::projectChanged, tracks_, &TimelineTracks::rebuild);
    connect(&model_, &VideoEditorModel::projectChanged, this, &VideoTimeline::refresh);
    connect(&model_, &VideoEditorModel::selectionChanged, this, &VideoTimeline::refresh);
    connect(&model_, &VideoEditorModel::selectionChanged, tracks_, qOverload<>(&QWidget::update));
    connect(&model_, &VideoEditorModel::playheadChanged, this, [this] {
        // Revealing may move the offset, which reaches the scroll bar through offsetChanged; the
        // refresh then repaints the playhead at its final place.
        viewport_.reveal(model_.playhead(), model_.isPlaying());
        refresh();
    });
    connect(tracks_, &TimelineTracks::heightChanged, this, &VideoTimeline::layOutTracks);
    connect(tracks_, &TimelineTracks::markRequested, this, &VideoTimeline::openPicker);
    layOutTracks();
    refresh();
}

VideoTimeline::~VideoTimeline() {
    if (picker_) picker_->close();
}

QAbstractButton* VideoTimeline::cutButton() const { return cut_; }
QAbstractButton* VideoTimeline::deleteButton() const { return delete_; }
QAbstractButton* VideoTimeline::fitButton() const { return fit_; }

QWidget* VideoTimeline::makeToolbar() {
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(sidePadding, 0, sidePadding, 0);
    row->setSpacing(6);
    cut_ = new TimelineToolButton(QStringLiteral("Cut"), QStringLiteral("scissors"), QStringLiteral("C"));
    connect(cut_, &QAbstractButton::clicked, &model_, &VideoEditorModel::cut);
    delete_ = new TimelineToolButton(QStringLiteral("Delete"), QStringLiteral("trash"), QStringLiteral("⌫"));
    connect(delete_, &QAbstractButton::clicked, &model_, &VideoEditorModel::deleteSelection);
    auto iconButton = [](const QString& label, const QString& symbol) {
        auto* button = new PButton(label, {PButtonStyle::Kind::icon, false, false});
        button->setSymbol(symbol, 14);
        button->setAccessibleName(label);
        // Without a focus policy a click leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        TooltipTrigger::attach(button, label);
        return button;
    };
    start_ = iconButton(QStringLiteral("Go to the beginning"), QStringLiteral("backward.end"));
    connect(start_, &QAbstractButton::clicked, this, [this] {
        // The beginning is where the first kept segment starts: if the first 2.5 s were cut away,
        // the playhead goes to 2.5. With nothing kept it goes to 0.
        const QList<VideoSegment> kept = model_.project().keptSegments(model_.session().duration);
        model_.seek(kept.isEmpty() ? 0 : kept.first().start);
    });
    end_ = iconButton(QStringLiteral("Go to the end"), QStringLiteral("forward.end"));
    connect(end_, &QAbstractButton::clicked, this, [this] { model_.seek(model_.endOfKept()); });
    fit_ = new TimelineToolButton(QStringLiteral("Fit"), QStringLiteral("arrow.left.and.right"), std::nullopt);
    connect(fit_, &QAbstractButton::clicked, &viewport_, &TimelineViewport::fit);
    row->addWidget(cut_);
    row->addWidget(delete_);
    row->addStretch(1);
    row->addWidget(start_);
    row->addWidget(end_);
    row->addWidget(fit_);
    return bar;
}

QWidget* VideoTimeline::makeTrackArea() {
    auto* area = new QWidget;
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(sidePadding, 0, sidePadding, 0);
    // This gap and the label column's width are repeated in the scrolled content below. They must
    // stay equal, or the tracks would no longer start at the same x as the ruler.
    grid->setHorizontalSpacing(columnGap);
    grid->setVerticalSpacing(int(TimelineTracks::trackGap));
    grid->setColumnMinimumWidth(0, labelColumn);

    ruler_ = new TimelineRuler(model_, viewport_);
    grid->addWidget(ruler_, 0, 1);

    tracks_ = new TimelineTracks(model_, viewport_);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(columnGap);
    labels_ = new TimelineTrackLabels;
    row->addWidget(labels_, 0, Qt::AlignTop);
    row->addWidget(tracks_, 1, Qt::AlignTop);
    scroll_ = new TracksScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The content follows the viewport's width, which in turn gives the tracks theirs; its height
    // is fixed by layOutTracks.
    scroll_->setWidgetResizable(true);
    // Sideways scrolling is not done by the scroll area: the tracks are only as wide as the view
    // and draw themselves at the viewport's offset.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidget(content);
    scroll_->viewport()->setAutoFillBackground(false);
    // Comes after setWidget, which turns background filling on for the widget it is given.
    content->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_->verticalScrollBar()->setStyleSheet(timelineScrollBarStyle());
    grid->addWidget(scroll_, 1, 0, 1, 2);

    hbar_ = new QScrollBar(Qt::Horizontal);
    hbar_->setFocusPolicy(Qt::NoFocus);
    hbar_->setStyleSheet(timelineScrollBarStyle());
    grid->addWidget(hbar_, 2, 1);
    // Runs when the user moves the bar. syncScrollBar blocks this signal while it writes the bar,
    // so the two do not answer each other.
    connect(hbar_, &QScrollBar::valueChanged, this, [this](int value) {
        viewport_.setMetrics({double(value), viewport_.metrics().width});
        ruler_->update();
        tracks_->update();
        playhead_->update();
    });
    grid->setRowStretch(3, 1);

    // Belongs to no grid cell, as it covers several of them; eventFilter sets its geometry
    // whenever the area changes size.
    playhead_ = new TimelinePlayheadLayer(model_, viewport_, scroll_, ruler_, area);
    tracks_->installEventFilter(this);
    area->installEventFilter(this);
    scroll_->viewport()->installEventFilter(this);

    // The ruler always pans with a vertical wheel; the tracks only while they do not overflow.
    // Ruler and tracks start at the same x, so an anchor means the same on both.
    auto zoom = [this](double factor, double anchor) { viewport_.zoom(factor, anchor); };
    auto pan = [this](double delta) { viewport_.pan(delta); };
    rulerEvents_ = new ViewportEvents(ruler_, zoom, pan);
    trackEvents_ = new ViewportEvents(tracks_, zoom, pan);
    return area;
}

bool VideoTimeline::tracksOverflow() const {
    return scroll_->widget()->height() > scroll_->viewport()->height() + 0.5;
}

// Content, labels and tracks get the same height, and the scroll area may grow no taller than
// that. updateGeometry then tells the grid to ask for the new size hint.
void VideoTimeline::layOutTracks() {
    // The tracks take the room they need, scrolling only when the strip is shorter.
    scroll_->setMaximumHeight(tracks_->height());
    scroll_->widget()->setFixedHeight(tracks_->height());
    labels_->setFixedHeight(tracks_->height());
    scroll_->updateGeometry();
    syncScrollBar();
}

// Only watches sizes; every event still goes on to its widget.
bool VideoTimeline::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == tracks_) {
            viewport_.setMetrics({viewport_.metrics().offset, double(tracks_->width())});
            // A new width may leave the offset past the content's end.
            viewport_.pan(0);
            // The bar's range and page depend on the width, so it is updated even when the offset
            // stayed the same.
            syncScrollBar();
        }
        if (watched == trackArea_ || watched == scroll_->viewport()) {
            // The layer covers the whole area and is raised over its siblings, so the line runs
            // unbroken from the ruler down through the tracks.
            playhead_->setGeometry(trackArea_->rect());
            playhead_->raise();
            trackEvents_->claimsVerticalWheel = !tracksOverflow();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VideoTimeline::followScale() {
    syncScrollBar();
    refresh();
}

void VideoTimeline::syncScrollBar() {
    const TimelineGeometry g = viewport_.geometry();
    const double width = viewport_.metrics().width;
    // How far the content reaches past the view: 60 s at 100 points per second in a view of 800
    // leaves 5200 plus the insets. Rounded up so the last part of a point can be reached, and 0
    // when everything fits.
    const int range = int(std::max(0.0, std::ceil(g.pixelsPerSecond * g.duration + TimelineViewport::insets - width)));
    {
        // The bar holds whole numbers. Unblocked, writing 120.4 would come back from it as 120 and
        // change the viewport's offset. As its slot is silent meanwhile, the repaints it would ask
        // for follow below.
        const QSignalBlocker block(hbar_);
        hbar_->setRange(0, range);
        hbar_->setPageStep(int(width));
        hbar_->setSingleStep(16);
        hbar_->setValue(int(std::lround(viewport_.metrics().offset)));
    }
    // With no requested scale there is no bar to scroll by, and refresh disables the Fit button on
    // the same condition.
    hbar_->setVisible(viewport_.requestedScale().has_value());
    if (trackEvents_) trackEvents_->claimsVerticalWheel = !tracksOverflow();
    ruler_->update();
    tracks_->update();
    playhead_->update();
}

void VideoTimeline::refresh() {
    cut_->setEnabled(model_.canCut());
    delete_->setEnabled(model_.selection().has_value());
    fit_->setEnabled(viewport_.requestedScale().has_value());
    playhead_->update();
    ruler_->update();
}

void VideoTimeline::openPicker(double time, QRect anchor) {
    // An earlier picker is closed first, so a second click on the marks track moves the choice to
    // the new time instead of leaving two open.
    if (picker_) picker_->close();
    picker_ = new MarkKindPicker(this);
    // The time is captured by value, so the mark lands where the click was even if the playhead
    // has moved on by the time a kind is chosen.
    connect(picker_, &MarkKindPicker::chosen, this, [this, time](Mark::Kind kind) { model_.addMark(kind, time); });
    // The anchor arrives in the tracks' coordinates, while the popup is placed on the screen.
    picker_->popUp(QRect(tracks_->mapToGlobal(anchor.topLeft()), anchor.size()));
}

}  // namespace pelmar
