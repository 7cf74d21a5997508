#pragma once

#include "annotate/core/AnnotationStroke.h"

#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <optional>

namespace pelmar {

// The strokes of one overlay and the stroke under the pointer, apart from any
// window: what the overlay's view holds, draws and renders for a download.
class AnnotationLayer {
public:
    // Committed strokes, oldest first.
    const QList<AnnotationStroke>& strokes() const { return strokes_; }
    const std::optional<AnnotationStroke>& draft() const { return draft_; }

    // A new draft at `p`, born `now`, replacing any draft.
    void press(QPointF p, const StrokeStyle& style, Clock::TimePoint now);
    // Arrow and rectangle keep the press and `p`; pen and highlighter add `p`.
    // False without a draft.
    bool drag(QPointF p);
    // Takes the draft. It is committed, born `now`, when it has more than one
    // point or draws a path; an arrow or rectangle without a drag is dropped.
    // Whether it was committed.
    bool release(Clock::TimePoint now);

    // Removes fading strokes older than 4 s. Whether fading strokes remain.
    bool tick(Clock::TimePoint now);
    bool hasFadingStrokes() const;
    // Undo's step here: the newest stroke goes. False when there is none.
    bool removeLast();
    // No strokes and no draft.
    void clear();

    // The committed strokes, then the draft on top, each at its fade alpha;
    // with an `area`, only those that may leave ink inside it.
    void paint(QPainter& painter, Clock::TimePoint now, std::optional<QRectF> area = std::nullopt) const;
    // Where the fading strokes can leave ink.
    QRectF fadingBounds() const;

    // The drawing over a solid background, `points` (the overlay's size)
    // times `scale` pixels, halves rounded away from zero. Null when that
    // makes no pixels or the bitmap cannot be had.
    QImage render(const QColor& background, QSizeF points, double scale, Clock::TimePoint now) const;

    // Where a stroke can leave ink, in view points.
    static QRectF bounds(const AnnotationStroke& stroke);
    // The view points inside `area` (from the origin) that the drawing now
    // covers, antialiased edges included; empty without strokes.
    QRegion coverage(QSize area, Clock::TimePoint now) const;

private:
    QList<AnnotationStroke> strokes_;
    std::optional<AnnotationStroke> draft_;
};

}  // namespace pelmar
