#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

class QPainter;

namespace pelmar {

// One annotation drawn over a screenshot. Points and widths are pixels of the
// full, uncropped source image: origin top-left, y down. A plain value that
// any thread may copy and read; text marks measure text, which needs a
// QGuiApplication (no window).
struct Mark {
    // What the mark is. Project files store a kind by its raw string.
    enum class Kind { arrow, rect, ellipse, pen, text, blur, counter };

    // The part of a mark that a drag holds.
    enum class Handle { start, end, body };

    Kind kind = Kind::arrow;
    QPointF from{};           // arrow tail, first corner, counter centre, text anchor
    QPointF to{};             // arrow tip, opposite corner; unused by pen, text and counter
    QList<QPointF> points{};  // a pen stroke in drawing order; empty for other kinds
    QString text{};           // a text label's words or a counter's number
    QColor color{};
    double width = 0;         // stroke width; also scales heads, discs, text and the grab margin

    bool operator==(const Mark&) const = default;

    // The hit and selection rectangle: the kind's geometry grown by
    // max(6, width) on every side; (0, 0, 0, 0) for a pen without points.
    QRectF bounds() const;

    // `start` sets `from`, `end` sets `to` (whatever the kind), `body` moves
    // from, to and every stroke point by `delta`.
    void drag(Handle handle, QPointF point, QPointF delta);

    // The dashed accent frame of `bounds` and, for kinds with end points,
    // white square handles on `from` and `to`. The painter maps image pixels
    // to the screen; `scale` is screen points per image pixel, and every size
    // is divided by it so the frame looks the same at every zoom. Leaves the
    // painter's state as it found it.
    void drawSelection(QPainter& painter, double scale) const;
};

inline constexpr std::array<Mark::Kind, 7> kAllMarkKinds{
    Mark::Kind::arrow, Mark::Kind::rect, Mark::Kind::ellipse, Mark::Kind::pen,
    Mark::Kind::text,  Mark::Kind::blur, Mark::Kind::counter};

// "arrow", "rect", "ellipse", "pen", "text", "blur", "counter".
QString rawValue(Mark::Kind kind);
// The kind whose raw string is exactly `raw` (case and blanks count).
std::optional<Mark::Kind> markKind(QStringView raw);
// Arrow, rect, ellipse and blur: the kinds whose two points drag one at a time.
bool hasEndpoints(Mark::Kind kind);

}  // namespace pelmar
