/*
 * Draws a single key cap in one of two sizes. The numbers for each size come from metrics and
 * font, which both intrinsicSize and paintEvent use, so a change there moves the hint and the
 * drawing together. After construction only the active flag changes, and it affects only the text
 * colour of small caps.
 */
#include "design/KeycapView.h"

#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace pelmar {

namespace {

struct Metrics {
    int height;
    int padding;  // both sides together
    qreal radius;
};

Metrics metrics(KeycapView::Size size) {
    return size == KeycapView::Size::small ? Metrics{18, 8, 5} : Metrics{24, 12, 6};
}

}  // namespace

KeycapView::KeycapView(const QString& text, Size size, QWidget* parent)
    : QWidget(parent), text_(text), size_(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont KeycapView::font(Size size) {
    return size == Size::small ? Typeface::sans(10, QFont::Bold) : Typeface::sans(12, QFont::DemiBold);
}

QSize KeycapView::intrinsicSize(const QString& text, Size size) {
    const Metrics m = metrics(size);
    const qreal textWidth = QFontMetricsF(font(size)).horizontalAdvance(text);
    // The height is also the least width. A small cap with text 6.2 wide needs 7 + 8 = 15 and
    // becomes 18 square; text 20.4 wide gives 29.
    return QSize(std::max(m.height, int(std::ceil(textWidth)) + m.padding), m.height);
}

void KeycapView::setActive(bool active) {
    if (active_ == active)
        return;
    active_ = active;
    update();
}

void KeycapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const Metrics m = metrics(size_);
    // The half-unit inset keeps the whole 1-wide outline inside the widget, as a pen draws half
    // its width on either side of the path.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QRectF face = r;
    if (size_ == Size::regular) {
        QPainterPath base;
        base.addRoundedRect(r, 6, 6);
        painter.fillPath(base, Qt::black);
        face.setHeight(r.height() - 2);  // the base shows 2 pt below the face
    }
    QPainterPath facePath;
    facePath.addRoundedRect(face, m.radius, m.radius);
    painter.fillPath(facePath, Palette::surface200());
    painter.setPen(QPen(QColor(255, 255, 255, 20), 1));
    painter.drawPath(facePath);

    QColor ink = Palette::ink();
    if (size_ == Size::small)
        ink = active_ ? Palette::green() : Palette::muted();
    const QFont f = font(size_);
    const QFontMetricsF fm(f);
    const qreal tw = fm.horizontalAdvance(text_);
    painter.setFont(f);
    painter.setPen(ink);
    // This drawText takes the baseline, so the ascent is added to the top of the centred line:
    // centre 9, height 12 and ascent 9 give 12.
    painter.drawText(QPointF(face.center().x() - tw / 2, face.center().y() - fm.height() / 2 + fm.ascent()),
                     text_);
}

}  // namespace pelmar
