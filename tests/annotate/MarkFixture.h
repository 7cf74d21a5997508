// Marks and the canvas view for the annotation tests.
#pragma once

#include "annotate/core/Mark.h"

namespace pelmar::test {

// Where the canvas tests' 200 x 100 image sits in their 240 x 140 view, one
// view point per image pixel: image point p is view point p + origin.
inline const QPointF origin(20, 20);

inline Mark mark(Mark::Kind kind, QPointF from, QPointF to, double width, QColor color = Qt::red,
                 QString text = {}, QList<QPointF> points = {}) {
    return Mark{.kind = kind, .from = from, .to = to, .points = std::move(points), .text = std::move(text),
                .color = color, .width = width};
}

// One mark of every kind in the editor's inks, on a 900 x 560 screenshot.
inline QList<Mark> everyKind() {
    const QColor apricot(232, 168, 124), coral(255, 107, 107), yellow(242, 204, 75), sage(125, 179, 148),
        blue(110, 168, 254);
    Mark pen = mark(Mark::Kind::pen, {}, {}, 5, yellow);
    pen.points = {{620, 300}, {650, 250}, {690, 330}, {730, 260}, {770, 320}, {800, 280}};
    return {mark(Mark::Kind::blur, {560, 100}, {860, 200}, 4, Qt::black),
            mark(Mark::Kind::arrow, {120, 470}, {300, 330}, 6, coral),
            mark(Mark::Kind::rect, {40, 100}, {330, 230}, 4, sage),
            mark(Mark::Kind::ellipse, {360, 90}, {520, 240}, 4, blue),
            pen,
            mark(Mark::Kind::text, {360, 300}, {}, 6, apricot, "Click here\nthen wait"),
            mark(Mark::Kind::counter, {440, 450}, {}, 6, coral, "1"),
            mark(Mark::Kind::counter, {520, 450}, {}, 12, blue, "12"),
            mark(Mark::Kind::counter, {600, 450}, {}, 4, sage)};
}

}  // namespace pelmar::test
