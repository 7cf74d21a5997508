#pragma once

#include "timeline/TimelineControls.h"
#include "timeline/TimelineRuler.h"
#include "timeline/TimelineTracks.h"
#include "timeline/core/TimelineViewport.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QScrollBar;

namespace pelmar {

class TimelineModel;
class ViewportEvents;

// The strip under the editor's preview: the toolbar (Cut, Delete, go to the
// beginning and the end, Fit), the ruler, the Video, Zoom and Marks tracks
// with their labels and the playhead, or "No video on the timeline". It
// takes no keyboard focus, so the editor's keys keep working over it.
class VideoTimeline final : public QWidget {
    Q_OBJECT
public:
    static constexpr int labelColumn = 100;
    static constexpr int columnGap = 10;
    static constexpr int sidePadding = 16;

    explicit VideoTimeline(TimelineModel& model, QWidget* parent = nullptr);
    ~VideoTimeline() override;

    TimelineViewport& viewport() { return viewport_; }
    TimelineRuler* ruler() const { return ruler_; }
    TimelineTracks* tracks() const { return tracks_; }
    QScrollArea* tracksScroll() const { return scroll_; }
    QScrollBar* horizontalBar() const { return hbar_; }
    QAbstractButton* cutButton() const;
    QAbstractButton* deleteButton() const;
    QAbstractButton* startButton() const { return start_; }
    QAbstractButton* endButton() const { return end_; }
    QAbstractButton* fitButton() const;
    QLabel* noVideoLabel() const { return noVideo_; }
    MarkKindPicker* markPicker() const { return picker_; }
    // Whether the tracks are taller than the room they are given.
    bool tracksOverflow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeToolbar();
    QWidget* makeTrackArea();
    void refresh();
    void followScale();
    void syncScrollBar();
    void layOutTracks();
    void openPicker(double time, QRect anchor);

    TimelineModel& model_;
    TimelineViewport viewport_;
    TimelineToolButton* cut_ = nullptr;
    TimelineToolButton* delete_ = nullptr;
    QAbstractButton* start_ = nullptr;
    QAbstractButton* end_ = nullptr;
    TimelineToolButton* fit_ = nullptr;
    QWidget* trackArea_ = nullptr;
    TimelineRuler* ruler_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* labels_ = nullptr;
    TimelineTracks* tracks_ = nullptr;
    QScrollBar* hbar_ = nullptr;
    QWidget* playhead_ = nullptr;
    QLabel* noVideo_ = nullptr;
    ViewportEvents* rulerEvents_ = nullptr;
    ViewportEvents* trackEvents_ = nullptr;
    QPointer<MarkKindPicker> picker_;
};

}  // namespace pelmar
