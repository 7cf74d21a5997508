// Marks for the annotation tests.
#pragma once

#include "annotate/core/Mark.h"

namespace pelmar::test {

inline Mark mark(Mark::Kind kind, QPointF from, QPointF to, double width, QColor color = Qt::red,
                 QString text = {}, QList<QPointF> points = {}) {
    return Mark{.kind = kind, .from = from, .to = to, .points = std::move(points), .text = std::move(text),
                .color = color, .width = width};
}

}  // namespace pelmar::test
