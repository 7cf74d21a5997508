#pragma once

#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QString>

class QPaintDevice;
class QPainter;

// The text of text and counter marks: the system font family at DemiBold,
// sized in image pixels (fractional sizes kept, never rounded), laid out as
// lines of equal height (ascent + descent) growing downward. Reentrant; it
// needs a QGuiApplication for fonts.
namespace pelmar::MarkText {

// The font that is exactly `pixelSize` pixels high on `device`; without a
// device, on a 96 dpi image (what `size` and `lineHeight` measure with by default).
QFont font(double pixelSize, const QPaintDevice* device = nullptr);

// Height of one typeset line ("X"): ascent + descent.
double lineHeight(const QFont& font, const QPaintDevice* device = nullptr);

// Width of the widest line by advance, height of all lines.
QSizeF size(const QString& text, const QFont& font, const QPaintDevice* device = nullptr);

// Draws `text` with its layout box's top-left corner at `topLeft`, in the
// painter's current pen colour.
void draw(QPainter& painter, QPointF topLeft, const QString& text, const QFont& font);

}  // namespace pelmar::MarkText
