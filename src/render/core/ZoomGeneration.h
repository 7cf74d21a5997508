#pragma once

#include "recording-model/core/CursorSample.h"
#include "recording-model/core/ProjectRecords.h"

#include <QList>
#include <QPointF>

// Automatic zooms: the picture zooms in where the user clicked or where the
// pointer rested, and out again afterwards. Also the pointer position that
// the frame recipe redraws, raw or spring-smoothed. Pure functions.
namespace pelmar::ZoomGeneration {

struct Options {
    double maxLevel;     // level for events close together; the highest generated
    double minLevel;     // a cluster that would need less gives no zoom
    double leadIn;       // seconds the zoom starts before a cluster's first event
    double holdAfter;    // seconds it lasts, plus a fixed 0.6, after the last event
    double clusterGap;   // largest gap between consecutive events of one cluster
    double mergeGap;     // zooms closer than this merge
    double minDuration;  // shortest zoom before the recording's end cuts it
    double maxDuration;  // longest zoom; also bounds a cluster's span
    double dwellRadius;  // movement (unit square) that ends a pause
    double dwellTime;    // stillness that makes a pause an event
    double framing;      // share of the view the events' spread may fill: level = framing / spread
};

// What the video editor passes. The lead-in is one step below 0.56.
inline constexpr Options editorOptions{2.0, 1.5, 0.5599999999999999, 0.9, 2.0, 0.8, 2.0, 10.0, 0.03, 1.5, 0.7};

// Zoom segments from the cursor samples (any order) of a recording of
// `duration` seconds, in time order; possibly none. Samples with a non-finite
// time or position are ignored, and so are clicks and pauses outside the
// captured area.
QList<ZoomSegment> segments(const QList<CursorSample>& samples, double duration, const Options& options);

// The position of the last sample at or before `t`; the first sample's
// before them all. `samples` are sorted by time and not empty.
QPointF target(const QList<CursorSample>& samples, double t);

// A critically damped spring following `target`, started 3 settle times
// before `t` at rest: depends only on its arguments, so any frame can be
// drawn on its own. (0.5, 0.5) without samples.
QPointF smoothedPosition(double t, const QList<CursorSample>& samples, double settleTime);

// `p` kept 0.5 / level from every edge, so the zoomed view stays inside the
// picture; the centre at a level of 1 or less.
QPointF clamped(QPointF p, double level);

}  // namespace pelmar::ZoomGeneration
