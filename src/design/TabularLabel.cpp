/*
 * Lays out text with TabularText and draws it character by character at the positions it returns,
 * in place of QLabel's own painting. sizeHint() and paintEvent() use the same layout call and
 * font, so the size asked for matches what is drawn. setRuns() stores coloured pieces and hands
 * their joined text to QLabel, and runs() decides at paint time whether those pieces still apply.
 */
#include "design/TabularLabel.h"

#include "design/core/TabularText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <cmath>

namespace pelmar {

TabularLabel::TabularLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // The characters of text() are measured and drawn as they stand, so markup must not be
    // interpreted.
    setTextFormat(Qt::PlainText);
}

void TabularLabel::setRuns(const QList<Run>& runs) {
    QString whole;
    for (const Run& run : runs) whole += run.text;
    runs_ = runs;
    setText(whole);
    update();
}

QList<TabularLabel::Run> TabularLabel::runs() const {
    // A later setText() (not virtual in QLabel) replaces the runs.
    QString whole;
    // The comparison is by content: setting the very same text again keeps the colours, and any
    // other text falls back to a single run without a colour.
    for (const Run& run : runs_) whole += run.text;
    if (!runs_.isEmpty() && whole == text()) return runs_;
    return {{text(), QColor()}};
}

QSize TabularLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    const TabularText laid = TabularText::layout(text(), [&metrics](QChar c) { return metrics.horizontalAdvance(c); });
    const QMargins m = contentsMargins();
    return QSize(int(std::ceil(laid.width)) + m.left() + m.right(),
                 int(std::ceil(metrics.height())) + m.top() + m.bottom());
}

QSize TabularLabel::minimumSizeHint() const { return sizeHint(); }

void TabularLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    const QFontMetricsF metrics(font());
    const QString whole = text();
    const TabularText laid = TabularText::layout(whole, [&metrics](QChar c) { return metrics.horizontalAdvance(c); });
    const QRectF area = contentsRect();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    double left = area.left();
    if (align & Qt::AlignRight)
        left = area.right() + 1 - laid.width;
    else if (align & Qt::AlignHCenter)
        left = area.left() + (area.width() - laid.width) / 2;
    double top = area.top();
    if (align & Qt::AlignBottom)
        top = area.bottom() + 1 - metrics.height();
    else if (align & Qt::AlignVCenter)
        top = area.top() + (area.height() - metrics.height()) / 2;
    // drawText() with a point places the baseline there, not the top of the text, hence the added
    // ascent.
    const double baseline = top + metrics.ascent();
    const QColor plain = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole());
    // Counts across all runs, because laid.x holds positions for the whole text. This relies on
    // runs() joining up to exactly text().
    qsizetype i = 0;
    for (const Run& run : runs()) {
        p.setPen(run.color.isValid() ? run.color : plain);
        for (const QChar c : run.text) {
            p.drawText(QPointF(left + laid.x[i], baseline), QString(c));
            ++i;
        }
    }
}

}  // namespace pelmar
