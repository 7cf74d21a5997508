#pragma once

#include "timeline/core/TimelineViewport.h"

#include <QWidget>

namespace pelmar {

class TimelineModel;

// The ruler over the tracks: ticks and time labels of the visible window,
// shifted by the viewport's offset. A press (and a drag) on it scrubs.
class TimelineRuler final : public QWidget {
    Q_OBJECT
public:
    TimelineRuler(TimelineModel& model, TimelineViewport& viewport, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void scrub(double x);

    TimelineModel& model_;
    TimelineViewport& viewport_;
};

}  // namespace pelmar
