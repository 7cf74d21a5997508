/*
 * Paints a grip of dots and moves the top-level window while it is dragged. A press first offers
 * the move to the window system; if that is refused, draggingByHand_ lets the move events shift
 * the window until release.
 */
#include "design/DragHandle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace pelmar {

DragHandle::DragHandle(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::OpenHandCursor);
}

QList<QPointF> DragHandle::dotCentres(const QRectF& b) {
    QList<QPointF> dots;
    const qreal mx = b.center().x(), my = b.center().y();
    // For the 28 by 14 size hint the middle is (14, 7), giving columns at 5, 11, 17 and 23 and
    // rows at 4.5 and 9.5.
    for (qreal dy : {-2.5, 2.5})
        for (qreal dx : {-9.0, -3.0, 3.0, 9.0})
            dots << QPointF(mx + dx, my + dy);
    return dots;
}

void DragHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 64));  // tertiary label ink on dark glass
    for (const QPointF& c : dotCentres(rect()))
        painter.drawEllipse(c, 1.25, 1.25);
}

void DragHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    QWindow* handle = window()->windowHandle();
    draggingByHand_ = !(handle && handle->startSystemMove());
    // Pressing at (130, 60) on a window at (100, 50) stores (30, 10); moving to (200, 90) then
    // puts the window at (170, 80).
    grabOffset_ = event->globalPosition().toPoint() - window()->pos();
    event->accept();
}

void DragHandle::mouseMoveEvent(QMouseEvent* event) {
    if (draggingByHand_ && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - grabOffset_);
}

void DragHandle::mouseReleaseEvent(QMouseEvent*) { draggingByHand_ = false; }

}  // namespace pelmar
