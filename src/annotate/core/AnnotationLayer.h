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
    // with an `area`, only those that may leave ink inside it. Stroke
    // pictures made for the screen are used where the painter's scale is
    // theirs.
    void paint(QPainter& painter, Clock::TimePoint now, std::optional<QRectF> area = std::nullopt) const;
    // One overlay repaint of `region` (view points): the frozen screen
    // `snapshot` scaled to `view`, or nothing (transparent) without one, then
    // the strokes that reach the region. Committed strokes are kept as
    // pictures at the painter's pixel density (within a memory budget), so a
    // fading stroke costs a blend per frame rather than a new stroke.
    void paintOverlay(QPainter& painter, const QRegion& region, const QImage& snapshot, QSize view,
                      Clock::TimePoint now) const;
    // What a fade step repaints: where the fading strokes can leave ink.
    QRegion fadingArea() const;

    // The drawing over a solid background, `points` (the overlay's size)
    // times `scale` pixels, halves rounded away from zero. Null when that
    // makes no pixels or the bitmap cannot be had.
    QImage render(const QColor& background, QSizeF points, double scale, Clock::TimePoint now) const;

    // Where a stroke can leave ink, in view points.
    static QRectF bounds(const AnnotationStroke& stroke);
    // The view points inside `area` (from the origin) that the drawing now
    // covers, antialiased edges included; empty without strokes.
    QRegion coverage(QSize area, Clock::TimePoint now) const;

    // The memory the stroke pictures may take together.
    static constexpr qint64 kSpriteBudget = qint64(128) << 20;

private:
    // A committed stroke drawn once at full strength, at `scale` pixels per
    // point, placed at `origin` (view points). A null image at a set scale
    // means the stroke is drawn directly (over the budget).
    struct Sprite {
        QImage image;
        QPointF origin;
        double scale = 0;
    };
    const Sprite& sprite(qsizetype index, double scale) const;
    void drawStrokes(QPainter& painter, std::optional<QRectF> area, Clock::TimePoint now, bool makePictures) const;
    void forgetSprite(qsizetype index) const;

    QList<AnnotationStroke> strokes_;
    std::optional<AnnotationStroke> draft_;
    mutable QList<Sprite> sprites_;  // one per committed stroke
    mutable qint64 spriteBytes_ = 0;
};

}  // namespace pelmar
