#pragma once

#include "timeline/core/EditorSelection.h"
#include "timeline/core/TimelineBars.h"
#include "timeline/core/TimelineViewport.h"

#include <QFont>
#include <QImage>
#include <QRegion>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pelmar {

class TimelineModel;

// The Video, Zoom and Marks tracks with their bars, painted for the visible
// time window only (a long recording has thousands of bars). A press on a
// bar selects it and drags it (its ends trim, its body moves), a click on it
// seeks; a press on empty track space scrubs and, released within 3 pt,
// adds a zoom on the Zoom track or asks for a mark on the Marks track.
class TimelineTracks final : public QWidget {
    Q_OBJECT
public:
    using Track = TimelineBarSpec::Track;
    static constexpr double trackGap = 6;

    TimelineTracks(TimelineModel& model, TimelineViewport& viewport, QWidget* parent = nullptr);

    // The bars as last built from the project.
    const QList<TimelineBarSpec>& bars(Track track) const;
    // A bar's rectangle in this widget's coordinates.
    QRectF barRect(const TimelineBarSpec& bar) const;
    // The top of a track, and the Marks track's height.
    static double trackTop(Track track);
    double marksHeight() const;
    // Where time `t` lies in this widget, and the time under x.
    double xOf(double t) const;
    double timeAt(double x) const;

    const std::optional<TimeRange>& refusedZoom() const { return refusedZoom_; }
    int refusalCount() const { return refusalCount_; }
    double cueOpacity() const;
    std::optional<double> zoomHover() const { return zoomHover_; }
    // The current drag's key, while a bar is pressed.
    std::optional<QString> dragKey() const;

    // Rebuilds the bars from the project.
    void rebuild();

    // Bars a repaint draws in one turn of the event loop; the rest are drawn
    // over the next turns, so that the window answers meanwhile.
    static constexpr std::size_t layerSlice = 1000;
    // Whether bars are still being drawn, and how many the latest drawing had.
    bool drawingBars() const { return layerJob_.has_value(); }
    // The part of the tracks the picture of them kept between repaints holds.
    QRect layerArea() const { return layer_.isNull() ? QRect() : layerKey_.rect; }
    std::size_t barsInLastDrawing() const { return barsInLastDrawing_; }

signals:
    void heightChanged();
    // A click on empty Marks track space at `time`; `anchor` is the 2-pt
    // rectangle under it on the first lane, in this widget's coordinates.
    void markRequested(double time, QRect anchor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Hit {
        const TimelineBarSpec* bar = nullptr;
        TimelineEdge edge = TimelineEdge::body;
    };
    // The selection that names the bar.
    static EditorSelection selectionOf(const TimelineBarSpec& bar);
    std::optional<Track> trackAt(double y) const;
    Hit hitAt(QPointF point) const;
    void paintTrack(QPainter& painter, Track track, double height) const;
    void paintBar(QPainter& painter, const TimelineBarSpec& bar, bool selected) const;
    // A drawing of the layer's bars over `area`, in drawing order, done
    // `layerSlice` bars at a time from `next` on.
    struct LayerJob {
        QRegion area;
        std::vector<std::pair<Track, qsizetype>> bars;
        std::size_t next = 0;
        bool selectedLast = false;  // the last bar is the selected one, drawn with its outline
        QFont font;
    };
    const TimelineBarIndex& index(Track track) const;
    // The bars of `track` that may show between x = left and x = right, ascending.
    std::vector<qsizetype> barsAcross(Track track, double left, double right) const;
    // The drawing of what reaches into `area`.
    LayerJob layerJob(const QRegion& area) const;
    // Draws the job's bars up to `end` (the tracks first when it starts).
    void paintLayer(const LayerJob& job, std::size_t end);
    // Draws the next slice of the job; whether it is done.
    bool paintLayerSlice();
    void continueLayer();
    void continueLayerLater();
    void dropLayerJob();
    void invalidateBar(const TimelineBarSpec& bar);
    QString labelOf(const TimelineBarSpec& bar) const;
    void retime(const TimelineBarDrag& drag, TimeSpan span);
    void emptyClick(Track track, double time);
    void scrub(double x);
    void setHover(std::optional<double> hover);

    TimelineModel& model_;
    TimelineViewport& viewport_;
    QList<TimelineBarSpec> clips_, zooms_, marks_;
    TimelineBarIndex clipIndex_, zoomIndex_, markIndex_;
    int lanes_ = 1;

    // The press in progress: on a bar (a drag) or on empty space (a scrub).
    std::unique_ptr<TimelineBarDrag> drag_;
    std::optional<QPointF> scrubFrom_;
    std::optional<Track> pressedTrack_;
    QPointF pressAt_;

    std::optional<double> zoomHover_;
    std::optional<TimeRange> refusedZoom_;
    int refusalCount_ = 0;
    QVariantAnimation cue_;

    // The tracks and their bars as last drawn, so that a repaint, or a drag
    // that moves one bar among thousands, redraws only what changed. Any
    // change of the key redraws all of it.
    struct LayerKey {
        double offset = 0, pixelsPerSecond = 0, duration = 0;
        QRect rect;  // the part of the tracks the layer holds
        qreal ratio = 0;
        int lanes = 0;
        bool operator==(const LayerKey&) const = default;
    };
    QImage layer_;  // painted off the main thread: see paintOnPoolThread
    LayerKey layerKey_;
    QRegion layerValid_;
    std::optional<EditorSelection> layerSelection_;
    std::optional<LayerJob> layerJob_;
    std::size_t barsInLastDrawing_ = 0;
    bool layerContinues_ = false;  // a continueLayer() is queued
};

}  // namespace pelmar
