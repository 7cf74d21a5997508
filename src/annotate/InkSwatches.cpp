/*
 * Lays six ink dots in a row and turns a left press into a choice. The ink list fixes the strip's
 * width and the indexes that painting, hit testing and the spoken label share, so selected_ must
 * stay a valid index into it. A press sets selected_, then renews the label and the picture, and
 * runs the callback last, so the callback sees the widget in its new state.
 */
#include "annotate/InkSwatches.h"

#include "design/TooltipTrigger.h"

#include <QMouseEvent>
#include <QPainter>

namespace pelmar {

const QList<InkSwatches::Ink>& InkSwatches::inks() {
    static const QList<Ink> list{
        {QColor(232, 168, 124), QStringLiteral("Orange")}, {QColor(255, 107, 107), QStringLiteral("Red")},
        {QColor(242, 204, 75), QStringLiteral("Yellow")},  {QColor(125, 179, 148), QStringLiteral("Green")},
        {QColor(110, 168, 254), QStringLiteral("Blue")},   {QColor(237, 237, 237), QStringLiteral("White")},
    };
    return list;
}

InkSwatches::InkSwatches(std::function<void(const QColor&)> onChange, QWidget* parent)
    : QWidget(parent), onChange_(std::move(onChange)) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessibleLabel());
    TooltipTrigger::attach(this, QStringLiteral("Ink colour"));
}

QSize InkSwatches::sizeHint() const { return QSize(pitch * int(inks().size()), 30); }

QString InkSwatches::accessibleLabel() const { return QStringLiteral("Ink colour, ") + inks()[selected_].name; }

// Dot 0 spans x 4 to 26 and dot 1 x 34 to 56, 8 apart; dot 5 ends at 176, 4 short of the strip's
// edge.
QRectF InkSwatches::dotRect(int index) { return QRectF(4 + pitch * index, 4, dot, dot); }

void InkSwatches::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < int(inks().size()); ++i) {
        const QColor& ink = inks()[i].color;
        const QRectF box = dotRect(i);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(box);
        if (i == selected_) {
            painter.setPen(QPen(ink, 2));
            painter.setBrush(Qt::NoBrush);
            // The 2-wide pen runs 3 outside the dot, so it leaves a gap of 2 and its outer edge
            // just reaches the strip's edge at 0 without being cut.
            painter.drawEllipse(box.adjusted(-3, -3, 3, 3));
        }
    }
}

void InkSwatches::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPointF p = event->position();
    for (int i = 0; i < int(inks().size()); ++i) {
        // Strictly inside the dot grown by 4: a press exactly midway between
        // two dots chooses neither.
        const QRectF near = dotRect(i).adjusted(-4, -4, 4, 4);
        // The grown dot 0 covers x 0 to 30 and dot 1 x 30 to 60, so at x = 30 both strict tests
        // fail.
        if (!(p.x() > near.left() && p.x() < near.right() && p.y() > near.top() && p.y() < near.bottom())) continue;
        selected_ = i;
        setAccessibleName(accessibleLabel());
        update();
        if (onChange_) onChange_(inks()[i].color);
        return;
    }
}

}  // namespace pelmar
