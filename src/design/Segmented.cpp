/*
 * Lays out, paints and hit-tests a row of text segments. segmentRects() is the common source of
 * geometry: painting and segmentAt() both work from it, and sizeHint() adds up the same widths. A
 * press stores a segment index, and the matching release turns it into a selection and a signal.
 * setSelection() restarts the fade, whose callback asks for the repaints that blend the old
 * segment with the new one.
 */
#include "design/Segmented.h"

#include "design/Accessibility.h"
#include "design/Painting.h"
#include "design/core/Motion.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace pelmar {

namespace {

constexpr qreal inset = 3;
constexpr qreal segmentHeight = 26;
constexpr qreal padding = 13;

QFont segmentFont() { return Typeface::sans(12, QFont::DemiBold); }

}  // namespace

Segmented::Segmented(const QStringList& titles, QWidget* parent)
    : QWidget(parent), titles_(titles), fade_(new Tween(1, 150, Motion::easeOut(), [this] { update(); }, this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    Accessibility::setValue(this, QString());
}

void Segmented::setSelection(int index) {
    // An index outside the options becomes -1 before the comparison, so clearing twice counts as
    // no change.
    if (index < 0 || index >= titles_.size())
        index = -1;
    if (index == selection_)
        return;
    previous_ = selection_;
    selection_ = index;
    if (isVisible()) {
        fade_->snap(0);
        fade_->animateTo(1);
    } else {
        fade_->snap(1);
    }
    Accessibility::setValue(this, index >= 0 ? titles_[index] : QString());
    update();
}

QList<QRectF> Segmented::segmentRects() const {
    QList<QRectF> rects;
    const QFontMetricsF fm(segmentFont());
    qreal x = inset;
    for (const QString& title : titles_) {
        // Rounded up per segment, exactly as in sizeHint(); if the two sums differed, the last
        // segment would no longer end 3 short of the right edge.
        const qreal w = std::ceil(fm.horizontalAdvance(title) + 2 * padding);
        rects << QRectF(x, (height() - segmentHeight) / 2, w, segmentHeight);
        x += w;
    }
    return rects;
}

int Segmented::segmentAt(QPointF point) const {
    const QList<QRectF> rects = segmentRects();
    for (int i = 0; i < rects.size(); ++i)
        if (Painting::capsule(rects[i]).contains(point))
            return i;
    return -1;
}

QSize Segmented::sizeHint() const {
    const QFontMetricsF fm(segmentFont());
    qreal w = 2 * inset;
    for (const QString& title : titles_)
        w += std::ceil(fm.horizontalAdvance(title) + 2 * padding);
    return QSizeF(w, segmentHeight + 2 * inset).toSize();
}

void Segmented::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    Painting::fillAndBorder(painter, QRectF(rect()), height() / 2.0, Palette::ground(), Palette::hairline());
    const QList<QRectF> rects = segmentRects();
    const qreal t = fade_->value();
    painter.setFont(segmentFont());
    for (int i = 0; i < rects.size(); ++i) {
        // With t at 0.25 the new segment is a quarter lit and the old one still three quarters.
        // Once t is 1 the old one gets 0 and no fill.
        const qreal lit = i == selection_ ? t : i == previous_ ? 1 - t : 0;
        if (lit > 0)
            painter.fillPath(Painting::capsule(rects[i]), Painting::withAlpha(Palette::green(), lit));
        painter.setPen(Painting::mix(Palette::muted(), Palette::buttonInk(), lit));
        painter.drawText(rects[i], Qt::AlignCenter | Qt::TextSingleLine, titles_[i]);
    }
}

void Segmented::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = segmentAt(event->position());
}

void Segmented::mouseReleaseEvent(QMouseEvent* event) {
    // The release of any button ends the press, so letting go of the right button while the left
    // is held cancels the click.
    const int pressed = std::exchange(pressed_, -1);
    if (event->button() != Qt::LeftButton || pressed < 0 || segmentAt(event->position()) != pressed)
        return;
    // Clicking the segment that is already selected changes nothing here, but activated() is still
    // emitted.
    setSelection(pressed);
    emit activated(pressed);
}

}  // namespace pelmar
