#pragma once

#include "recording-model/core/CursorSample.h"
#include "recording-model/core/ProjectRecords.h"

#include <QList>
#include <QRectF>
#include <QUuid>
#include <optional>

namespace pelmar {

// The whole edit of one recording, stored as "project.json" beside
// "session.json". A plain value: the editor owns its copy on the main thread
// and hands copies to the renderer. EditorProject{} is the default project,
// which is also what every key a file leaves out reads as.
//
// Two time axes: raw time, seconds on the recording timeline, in which every
// stored time is given; and output time, seconds of the edited movie after
// cuts, segment speeds and the export speed.
struct EditorProject {
    QList<VideoSegment> segments{};  // in playing order; empty: the whole recording at speed 1
    BackgroundStyle background{};
    bool autoZoomEnabled = true;  // false: no zoom applies, the list stays
    QList<ZoomSegment> zooms{};   // may overlap
    CameraBubble camera{};
    AudioMix audio{};
    CursorStyle cursor{};
    QList<TimedMark> marks{};         // drawing order: blur marks first, then the rest in list order
    ExportSettings exportSettings{};  // stored under "export"

    // Every field in order, lists element by element.
    bool operator==(const EditorProject& other) const;

    // The id of the segment keptSegments falls back on, the same every time,
    // so two calls on one project agree.
    static const QUuid wholeRecordingID;

    // The stretches that actually play, in stored order (neither sorted nor
    // merged): segments with a non-finite bound are skipped, bounds are
    // clamped to 0...duration, a speed that is not finite and above 0 plays
    // at 1, and a segment left empty is dropped. Never empty: with nothing
    // kept, one segment 0...duration at speed 1 with wholeRecordingID. A
    // duration that is not finite and above 0 counts as 0.
    QList<VideoSegment> keptSegments(double duration) const;

    // How long the edited movie runs: the kept segments' lengths over their
    // speeds, summed, over the export speed (1 when not finite and above 0).
    double outputDuration(double rawDuration) const;

    // The raw time that plays at `outputTime`; nothing before 0, for NaN and
    // past the end. A time on the boundary of two segments maps to the end of
    // the earlier one.
    std::optional<double> sourceTime(double outputTime, double rawDuration) const;

    // The output time at which raw time `raw` plays: inside a kept segment,
    // the output before that segment (in list order) plus the part of it
    // before `raw` over its speed; elsewhere every kept segment adds the part
    // of it before `raw`. Over the export speed. So a time inside a cut maps
    // to where the next kept segment starts, one before all kept material to
    // 0 and one after it to the output duration.
    double outputTime(double raw, double rawDuration) const;

    // The part of the screen frame shown at raw time `t`, in the unit square
    // (x right, y down): the whole square without zooms or with
    // autoZoomEnabled off; otherwise the square of side
    // 1 / (p (max(1, level) - 1) + 1) of the zoom furthest into its ease p
    // (the earlier on ties), centred on its focus where the frame allows.
    // `cursor` is the recording's samples in ascending time order.
    QRectF zoomRect(double t, const QList<CursorSample>& cursor) const;

    // The project the preview is built from: this one with only its blur
    // marks, in order. The preview bakes blurs into its frames and the editor
    // draws every other mark live over it, so editing those rebuilds nothing.
    EditorProject playerProject() const;
};

// The zoom ease: the cubic Bezier timing curve with control points (0.65, 0)
// and (0.35, 1), solved for x by exactly 32 halvings. zoomEasing(1) is 1.
double zoomEasing(double x);

}  // namespace pelmar
