#pragma once

#include "recording-model/core/ProjectRecords.h"

#include <QPointer>
#include <QTransform>
#include <QUuid>
#include <QWidget>
#include <optional>

namespace pelmar {

class VideoEditorModel;
struct MarkLayout;

// The marks over the preview: the timed marks shown at the playhead (blur
// marks are in the video itself), the mark being drawn and the selection,
// in step with the preview's zoom. Draws a new mark with the current tool,
// selects a mark by a click and drags a mark or its end points. A press it
// does not claim goes on to the widget below. It covers the preview's
// picture; y points down, as in the recording's pixels.
class MarkOverlayView final : public QWidget {
    Q_OBJECT
public:
    explicit MarkOverlayView(VideoEditorModel& model, QWidget* parent = nullptr);

    // The mark and handle under `point` (recording pixels); none when no
    // visible mark is there. Topmost first; end points within 9 points.
    struct Hit {
        QUuid id;
        Mark::Handle handle = Mark::Handle::body;
        bool operator==(const Hit&) const = default;
    };
    std::optional<Hit> markAt(QPointF point, const MarkLayout& layout) const;
    // Whether a press at `point` (view) is the overlay's.
    bool claims(QPointF point) const;
    const std::optional<MarkShape>& draft() const { return draft_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // What a paint at the playhead draws: the marks' place and each drawn
    // mark's fade. The playhead moving on without changing it repaints
    // nothing, so the picture below is not painted again for it.
    struct Drawn {
        QTransform transform;
        QList<std::pair<QUuid, double>> fades;
        bool selection = false;
        bool operator==(const Drawn&) const = default;
    };
    Drawn drawn() const;
    void playheadMoved();

    QList<TimedMark> visibleMarks() const;
    void updateCursor();

    VideoEditorModel& model_;
    std::optional<MarkShape> draft_;
    std::optional<Hit> grabbed_;
    QPointF lastPoint_;
    bool pressed_ = false;
    std::optional<Drawn> painted_;
};

}  // namespace pelmar
