/*
 * Keeps one selected index, paints the dots around it and turns a left press into a new index.
 * Both a press and outside code change the index through `setSelected`, which clamps it and
 * repaints; the callback runs only for a press, so syncing the picker from code reports nothing
 * back.
 */
#include "annotate/ThicknessPicker.h"

#include "design/TooltipTrigger.h"
#include "design/core/Palette.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace pelmar {

ThicknessPicker::ThicknessPicker(std::function<void(double)> onChange, QWidget* parent)
    : QWidget(parent), onChange_(std::move(onChange)) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Stroke thickness"));
    TooltipTrigger::attach(this, QStringLiteral("Stroke thickness"));
}

void ThicknessPicker::setSelected(int index) {
    selected_ = std::clamp(index, 0, int(widths.size()) - 1);
    update();
}

int ThicknessPicker::indexFor(double width) {
    // Widths are matched exactly, so 20.9 falls to the middle entry just as 12 does.
    if (width == widths[0]) return 0;
    if (width == widths[2]) return 2;
    return 1;
}

void ThicknessPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < int(widths.size()); ++i) {
        const QRectF box(pitch * i, 0, cell, cell);
        if (i == selected_) {
            painter.setBrush(QColor(255, 255, 255, 20));
            painter.drawEllipse(box);
        }
        const double d = dots[std::size_t(i)];
        painter.setBrush(Palette::ink());
        // Dots are centred in their cell: the 7-point dot of the second cell has its centre at x =
        // 28 + 13 = 41.
        painter.drawEllipse(QRectF(box.center() - QPointF(d / 2, d / 2), QSizeF(d, d)));
    }
}

void ThicknessPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The 2-point gap after a cell counts as that cell: x = 27 gives 0 and x = 28 gives 1.
    const int i = std::clamp(int(event->position().x() / pitch), 0, int(widths.size()) - 1);
    setSelected(i);
    if (onChange_) onChange_(widths[std::size_t(i)]);
}

}  // namespace pelmar
