#pragma once

#include "annotate/core/Mark.h"
#include "recording-model/core/EditorProject.h"
#include "timeline/core/EditorSelection.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

class QObject;

namespace pelmar {

// What the timeline's widgets follow.
enum class TimelineChange { project, selection, playhead };

// What the timeline's widgets show and the edits they ask for. The video
// editor's model implements it; the widgets hold a reference to it, so it
// must outlive them. Times are recording seconds. Main thread only.
class TimelineModel {
public:
    virtual ~TimelineModel() = default;

    // Calls `slot` after every change of the kind, until `context` is destroyed.
    virtual void follow(TimelineChange change, QObject* context, std::function<void()> slot) = 0;

    // The take's length in seconds.
    virtual double duration() const = 0;
    // Whether there is a video to lay out at all.
    virtual bool hasVideo() const = 0;
    virtual const EditorProject& project() const = 0;
    virtual const std::optional<EditorSelection>& selection() const = 0;
    virtual void setSelection(std::optional<EditorSelection> selection) = 0;
    virtual double playhead() const = 0;
    virtual bool isPlaying() const = 0;

    // Moves the playhead (clamped to the recording).
    virtual void seek(double time) = 0;
    // Stops playback, clears the selection and moves the playhead to
    // `time`: what a press or a drag on the ruler or on empty track space does.
    virtual void scrub(double time) = 0;
    // The end of the last kept segment in list order.
    virtual double endOfKept() const = 0;

    // Whether the playhead lies inside a segment, so that Cut can split it.
    virtual bool canCut() const = 0;
    virtual void cut() = 0;
    virtual void deleteSelection() = 0;
    // Edits keyed `key` merge into one undo step (a drag of a bar).
    virtual void retimeSegment(const QUuid& id, double start, double end, const QString& key, bool joinBefore,
                               bool joinAfter) = 0;
    // A zoom at `time`; false when there is no room for one.
    virtual bool addZoom(double time) = 0;
    virtual void updateZoom(const QUuid& id, const std::optional<QString>& key,
                            const std::function<void(ZoomSegment&)>& body) = 0;
    virtual void updateMark(const QUuid& id, const std::optional<QString>& key,
                            const std::function<void(TimedMark&)>& body) = 0;
    virtual void addMark(Mark::Kind kind, double time) = 0;
    // Ends the gesture the bar drags' keyed edits belong to.
    virtual void endEdit() = 0;
};

}  // namespace pelmar
