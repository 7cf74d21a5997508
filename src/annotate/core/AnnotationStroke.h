#pragma once

#include "platform/core/Clock.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <array>

class QPainter;

namespace pelmar {

// The tools of live annotation, in toolbar order (a tool button's tag is its
// position here).
enum class AnnotationTool { pen, highlighter, arrow, rect };

inline constexpr std::array<AnnotationTool, 4> kAllAnnotationTools{
    AnnotationTool::pen, AnnotationTool::highlighter, AnnotationTool::arrow, AnnotationTool::rect};

// What a new stroke takes from the session when it is pressed.
struct StrokeStyle {
    AnnotationTool tool = AnnotationTool::pen;
    QColor color;
    double width = 6;
    bool fades = false;
    bool operator==(const StrokeStyle&) const = default;
};

// One live-annotation stroke over one screen. Points are the overlay's view
// points: origin top-left, y down.
struct AnnotationStroke {
    AnnotationTool tool = AnnotationTool::pen;
    QColor color;  // full opacity
    double width = 6;
    // Pen and highlighter: the sampled path. Arrow and rectangle: the press
    // until the first drag, then exactly the press and the current end.
    QList<QPointF> points;
    Clock::TimePoint born;  // the press; the release once committed
    bool fades = false;

    bool operator==(const AnnotationStroke&) const = default;

    // Fully opaque for 2.8 s, then a straight fade to nothing at 4 s. An age
    // that is not a number gives 0.
    static double fadeAlpha(double ageSeconds);
    // 1 for a stroke that does not fade, else the fade at its age.
    double alpha(Clock::TimePoint now) const;
    // Whether a fading stroke is old enough to go (strictly over 4 s).
    bool isExpired(Clock::TimePoint now) const;

    // The points drawn for a path (never empty): the first, each next one at
    // least 1.5 pt from the last kept, and the last when it differs from the
    // last kept. The stored points stay as sampled.
    static QList<QPointF> smoothed(const QList<QPointF>& points);

    // Draws the stroke at `alpha` (0 to 1) with round caps and joins; the
    // painter's state is left as it was found.
    void draw(QPainter& painter, double alpha) const;
};

inline constexpr double kFadeHoldSeconds = 2.8;
inline constexpr double kFadeEndSeconds = 4.0;
inline constexpr double kHighlighterInk = 0.38;

}  // namespace pelmar
