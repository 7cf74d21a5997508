/*
 * Paints a rounded card with a hairline edge, through a static paint() that paintEvent() calls
 * with the widget's whole rectangle.
 */
#include "design/Card.h"

#include "design/Painting.h"
#include "design/core/Palette.h"

#include <QPainter>

namespace pelmar {

Card::Card(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

void Card::paint(QPainter& painter, const QRectF& rect, qreal radius) {
    // Keeps the antialiasing hint from leaking into the caller's later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::fillAndBorder(painter, rect, radius, Palette::surface100(), Palette::hairline());
    painter.restore();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), radius_);
}

}  // namespace pelmar
