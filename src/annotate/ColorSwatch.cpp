/*
 * Draws one round colour choice and reports a left press through a callback. The press does not
 * change the selected look: the owner does that through setSelected(), which lets it keep several
 * swatches in step.
 */
#include "annotate/ColorSwatch.h"

#include <QMouseEvent>
#include <QPainter>

namespace pelmar {

ColorSwatch::ColorSwatch(const QColor& color, std::function<void()> onPick, QWidget* parent)
    : QWidget(parent), color_(color), onPick_(std::move(onPick)) {
    setFixedSize(kSize);
}

void ColorSwatch::setSelected(bool selected) {
    // Setting the same state again costs no repaint.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(c, 7.0, 7.0);
    painter.setBrush(Qt::NoBrush);
    if (selected_) {
        painter.setPen(QPen(Qt::white, 1.5));
        painter.drawEllipse(c, 10.5, 10.5);
    } else {
        QColor rim(Qt::white);
        rim.setAlphaF(0.25f);
        painter.setPen(QPen(rim, 1));
        painter.drawEllipse(c, 7.0, 7.0);
    }
}

void ColorSwatch::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Ignored, so the press goes on to the parent widget.
        event->ignore();
        return;
    }
    if (onPick_) onPick_();
}

}  // namespace pelmar
