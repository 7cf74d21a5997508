#pragma once

#include "annotate/core/Mark.h"
#include "timeline/core/TimelineViewport.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace pelmar {

struct EditorProject;

// What the tracks draw and drag: one bar per clip, zoom and mark of the
// project, with where a drag may take it. Times are recording seconds.
struct TimelineBarSpec {
    enum class Track { video, zoom, mark };
    enum class Style { clip, zoomOff, zoomOn, mark };
    struct Touching {
        bool start = false;
        bool end = false;
        bool operator==(const Touching&) const = default;
    };

    Track track = Track::video;
    QUuid id;
    TimeSpan span;          // finite, ordered, inside the recording (see TimelineBars::sane)
    TimeRange trimBounds;   // where an edge drag may take the start (lower) or the end (upper)
    TimeRange moveBounds;   // where a body drag may take the whole bar
    Touching touching;      // a clip edge shared with a neighbour clip
    Style style = Style::clip;
    double speed = 1;       // clips
    double level = 2;       // zooms
    Mark::Kind kind = Mark::Kind::arrow;  // marks
    int lane = 0;           // marks
};

namespace TimelineBars {

constexpr double trackHeight = 40;
constexpr double lanePitch = 44;
constexpr double handleWidth = 9;
constexpr double moveThreshold = 2;   // points a bar drag travels before it moves
constexpr double snapPoints = 6;
constexpr double clickSlop = 3;       // points an empty-track press may travel and still click
constexpr double shortestEdit = 0.3;  // seconds an edge drag leaves a bar, and a touching neighbour
constexpr double touchTolerance = 0.001;
constexpr double ghostLongest = 2, ghostShortest = 0.5;
constexpr double smallestBar = 4, smallestCue = 6;

// A span as hand-edited files may hold it, made drawable: finite, ordered,
// inside 0...duration.
TimeSpan sane(TimeSpan span, double duration);

QList<TimelineBarSpec> clips(const EditorProject& project, double duration);
QList<TimelineBarSpec> zooms(const EditorProject& project, double duration);
QList<TimelineBarSpec> marks(const EditorProject& project, double duration);

// The times a dragged bar snaps to: 0, the duration, the playhead, then both
// edges of every clip, zoom and mark but the dragged one, in list order.
QList<double> snapTargets(const EditorProject& project, double duration, double playhead,
                          TimelineBarSpec::Track track, const QUuid& exclude);

// The tail of a clip's label after its length: two spaces, the speed and
// "x" unless it plays at speed 1.
QString speedSuffix(double speed);
QString zoomLabel(double level);
QString markName(Mark::Kind kind);
QString markSymbol(Mark::Kind kind);
QString markKey(Mark::Kind kind);  // the editor's tool letter, lower case

// The zoom a click at the hovered time would add; none over a zoom or in a
// gap shorter than half a second.
std::optional<TimeSpan> hoverGhost(double hover, const QList<TimeSpan>& zooms, double duration);
// Where the refusal cue flashes, in track points: x and width.
std::pair<double, double> cueExtent(std::optional<TimeRange> gap, double pixelsPerSecond);
// The refusal cue's opacity `elapsed` seconds into its flash: up to 0.5
// over 0.06 s, then down to 0 over 0.7 s, easing in and out.
constexpr double cueRise = 0.06, cueFall = 0.7;
double cueOpacity(double elapsed);
// The Marks track's height for `lanes` lanes (at least one).
double marksHeight(int lanes);

}  // namespace TimelineBars

// The bars of one track in order of start, to find the few of many that
// reach into a stretch of time without looking at the others: what a
// repaint draws and what a press hits.
class TimelineBarIndex {
public:
    TimelineBarIndex() = default;
    explicit TimelineBarIndex(const QList<TimelineBarSpec>& bars);

    // The places in the list, ascending, of the bars whose drawn stretch,
    // from their start to the later of their end and start + `least`
    // seconds (the shortest a bar is drawn), meets from...to.
    std::vector<qsizetype> meeting(double from, double to, double least) const;

private:
    std::vector<qsizetype> order_;  // places in the list, by start
    std::vector<double> starts_;    // in that order
    std::vector<double> ends_;      // in that order
    std::vector<double> reach_;     // the latest end so far, in that order
};

// One drag of a bar, from press to release: the span the model gets for
// each pointer position, a new edit key per drag (so the whole drag is one
// undo step), and whether it stayed a click. Bounds, touching flags and the
// base span are taken at the press, so the drag stays consistent while the
// project changes under it.
class TimelineBarDrag {
public:
    TimelineBarDrag(const TimelineBarSpec& bar, TimelineEdge edge, QList<double> snapTargets);

    // The span for a horizontal travel of `dx` points from the press; none
    // while the drag has not yet travelled 2 points (vertical travel never counts).
    std::optional<TimeSpan> move(double dx, double pixelsPerSecond);
    bool moved() const { return moved_; }
    const QString& key() const { return key_; }
    TimelineEdge edge() const { return edge_; }
    const TimelineBarSpec& bar() const { return bar_; }

private:
    TimelineBarSpec bar_;
    TimelineEdge edge_;
    QList<double> snapTargets_;
    QString key_;
    bool moved_ = false;
};

}  // namespace pelmar
