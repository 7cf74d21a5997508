/*
 * Lays out a row of titled segments once, in the constructor, then paints and hit-tests against
 * the stored rectangles. Every selection goes through setSelected(), which renews the index, the
 * accessible value and the picture; a press alone goes on to report the new index.
 */
#include "annotate/SegmentedBar.h"

#include "design/Accessibility.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace pelmar {

SegmentedBar::SegmentedBar(const QStringList& titles, std::function<void(int)> onChange, QWidget* parent)
    : QWidget(parent), titles_(titles), onChange_(std::move(onChange)) {
    const QFontMetricsF metrics(titleFont(false));
    double x = 3;
    for (const QString& title : titles_) {
        // Measured without the letter spacing that painting adds; the 26 of padding absorbs it. A
        // title 40.3 wide gets 41 + 26 = 67, so the first cell spans x 3 to 70 and the next starts
        // at 70.
        const double w = std::ceil(metrics.horizontalAdvance(title)) + 26;
        cells_.append(QRectF(x, 3, w, 28));
        x += w;
    }
    // Must follow the loop, since sizeHint() reads the last cell's right edge.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setSelected(0);
}

QFont SegmentedBar::titleFont(bool spaced) {
    QFont font = Typeface::sans(12, QFont::Bold);
    if (spaced) font.setLetterSpacing(QFont::AbsoluteSpacing, 0.24);
    return font;
}

QSize SegmentedBar::sizeHint() const {
    return QSize(int(std::ceil(cells_.isEmpty() ? 3 : cells_.back().right() + 3)), 34);
}

void SegmentedBar::setSelected(int index) {
    // An index outside the titles is kept as it is: no segment is painted as chosen and the
    // accessible value is empty.
    selected_ = index;
    Accessibility::setValue(this, index >= 0 && index < titles_.size() ? titles_[index] : QString());
    update();
}

void SegmentedBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Palette::hairline(), 1));
    painter.setBrush(Palette::ground());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 17, 17);
    painter.setFont(titleFont(true));
    for (int i = 0; i < std::min(titles_.size(), cells_.size()); ++i) {
        const bool chosen = i == selected_;
        if (chosen) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Palette::green());
            painter.drawRoundedRect(cells_[i], 14, 14);
        }
        painter.setPen(chosen ? Palette::buttonInk() : Palette::muted());
        painter.drawText(cells_[i], Qt::AlignCenter, titles_[i]);
    }
}

void SegmentedBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    for (int i = 0; i < cells_.size(); ++i) {
        // Edges count as inside, so a press on the border two cells share goes to the left one,
        // which is tested first.
        if (!cells_[i].contains(event->position())) continue;
        if (i == selected_) return;
        setSelected(i);
        if (onChange_) onChange_(i);
        return;
    }
}

}  // namespace pelmar
