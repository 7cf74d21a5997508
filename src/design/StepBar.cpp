/*
 * Draws a row of steps from a list of titles and a zero-based current index. The constructor and
 * setCurrent() both raise a negative index to 0 and rebuild the accessible name, so the spoken
 * text follows the painted state. Painting asks colorsFor() for the colours of each column, and
 * shares titleFont() with sizeHint() so that the measured height fits the text.
 */
#include "design/StepBar.h"

#include "design/Painting.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pelmar {

StepBar::StepBar(const QStringList& titles, int current, QWidget* parent)
    : QWidget(parent), titles_(titles), current_(std::max(0, current)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(accessibleText(titles_, current_));
}

void StepBar::setCurrent(int current) {
    current_ = std::max(0, current);
    setAccessibleName(accessibleText(titles_, current_));
    update();
}

StepBar::Colors StepBar::colorsFor(int index, int current) {
    const QColor bar = index <= current ? Palette::green() : Palette::hairlineStrong();
    const QColor title = index < current    ? Palette::greenSoft()
                         : index == current ? Palette::green()
                                            : Palette::disabled();
    return {bar, title};
}

QString StepBar::accessibleText(const QStringList& titles, int current) {
    if (titles.isEmpty())
        return {};
    const int shown = std::min<int>(current, int(titles.size()) - 1);
    return QStringLiteral("Step %1 of %2: %3").arg(current + 1).arg(titles.size()).arg(titles[shown]);
}

QFont StepBar::titleFont() {
    QFont f = Typeface::sans(11, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.66);
    return f;
}

QSize StepBar::sizeHint() const {
    // Three titles give 3 * 110 + 2 * 8 = 346 wide. The max() matters for an empty list, where n -
    // 1 would otherwise subtract a gap.
    const qreal n = titles_.size();
    // The bar's 3 and a gap of 6 make up the 9 by which paintEvent() moves the titles down; change
    // them together.
    const qreal height = 3 + 6 + QFontMetricsF(titleFont()).height();
    return QSizeF(n * columnWidth + std::max<qreal>(0, n - 1) * spacing, std::ceil(height)).toSize();
}

void StepBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(titleFont());
    // Centres the content vertically if the widget is given more height than its hint.
    const qreal top = (height() - sizeHint().height()) / 2.0;
    for (int i = 0; i < titles_.size(); ++i) {
        const qreal x = i * (columnWidth + spacing);
        const Colors c = colorsFor(i, current_);
        painter.fillPath(Painting::capsule(QRectF(x, top, columnWidth, 3)), c.bar);
        painter.setPen(c.title);
        painter.drawText(QRectF(x, top + 9, columnWidth, height() - top - 9), Qt::AlignLeft | Qt::AlignTop,
                         titles_[i].toUpper());
    }
}

}  // namespace pelmar
