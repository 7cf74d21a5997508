/*
 * Keeps a symbol's name, colour, weight and size, and has Icons draw it on each paint; every
 * setter only stores its value and requests a repaint.
 */
#include "design/SymbolView.h"

#include <QPainter>

namespace pelmar {

SymbolView::SymbolView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void SymbolView::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

void SymbolView::setColor(const QColor& color) {
    color_ = color;
    update();
}

void SymbolView::setWeight(Icons::Weight weight) {
    weight_ = weight;
    update();
}

void SymbolView::setSymbolSize(qreal size) {
    symbolSize_ = size;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    if (!hasImage())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With no size set, a 40 x 24 view gives a side of 24, and the box starts at x = 8, y = 0.
    const qreal side = symbolSize_ > 0 ? symbolSize_ : std::min(width(), height());
    const QRectF box(QPointF(width() / 2.0 - side / 2, height() / 2.0 - side / 2), QSizeF(side, side));
    Icons::render(painter, box, symbol_, color_, weight_);
}

}  // namespace pelmar
