/*
 * Draws a round close button whose cross appears under the pointer or while pressed. The enter and
 * leave handlers only set a flag and ask for a repaint; paintEvent() then decides through
 * showsCross().
 */
#include "design/TrafficCloseButton.h"

#include "design/TooltipTrigger.h"

#include <QPainter>

namespace pelmar {

TrafficCloseButton::TrafficCloseButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(14, 14);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    TooltipTrigger::attach(this, QStringLiteral("Close"));
    setAccessibleName(QStringLiteral("Close"));
}

void TrafficCloseButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void TrafficCloseButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

void TrafficCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves a disc 13 wide, so the 0.5 outline is not cut off at the widget's edge.
    const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(QColor(0xFF, 0x5F, 0x57));
    painter.setPen(QPen(QColor(0xE0, 0x44, 0x3E), 0.5));
    painter.drawEllipse(disc);
    if (!showsCross())
        return;
    // The cross spans 4.2 to 9.8 in both directions, leaving room for its rounded ends inside the
    // disc.
    const QRectF c = QRectF(rect()).adjusted(4.2, 4.2, -4.2, -4.2);
    QPen pen(QColor(0x4D, 0, 0, int(0.85 * 255 + 0.5)), 1.3);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(c.topLeft(), c.bottomRight());
    painter.drawLine(c.bottomLeft(), c.topRight());
}

}  // namespace pelmar
