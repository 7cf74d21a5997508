/*
 * Draws keyboard keys, one to a widget or several in a row. Both widgets measure with
 * Keycap::sizeFor and draw with Keycap::paint, so hints, positions and drawing agree. A single cap
 * is centred in its widget; a row starts at the left edge and is centred only vertically.
 */
#include "design/Keycap.h"

#include "design/Painting.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pelmar {

Keycap::Keycap(const QString& glyph, qreal size, QWidget* parent) : QWidget(parent), glyph_(glyph), size_(size) {
    setAccessibleName(glyph);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont Keycap::font(qreal size) { return Typeface::sans(size * 0.5, QFont::DemiBold); }

QSizeF Keycap::sizeFor(const QString& glyph, qreal size) {
    const qreal text = QFontMetricsF(font(size)).horizontalAdvance(glyph);
    // The 12 is 6 on each side. At size 24, text 8 wide needs 20 and gets the square 24, while
    // text 25.3 wide gets 38.
    return {std::max(size, std::ceil(text + 12)), size};
}

void Keycap::paint(QPainter& painter, const QRectF& rect, const QString& glyph, qreal size) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    Painting::fillAndBorder(painter, rect, 6, Palette::surface200(), Palette::hairlineStrong());
    // The lip: square on top, its bottom corners rounded with the cap's.
    painter.save();
    // Filling the whole cap's shape through this strip gives the lip matching corners; on a cap
    // from 0 to 24 it covers 22 to 24.
    painter.setClipRect(QRectF(rect.left(), rect.bottom() - lipHeight, rect.width(), lipHeight));
    painter.fillPath(Painting::rounded(rect, 6), Qt::black);
    // Lifts the clip, or only the strip would show the glyph.
    painter.restore();
    painter.setFont(font(size));
    painter.setPen(Palette::ink());
    // Taking 1 off the bottom moves the centred glyph up by half a point, towards the middle of
    // the face above the lip.
    painter.drawText(rect.adjusted(6, 0, -6, -lipHeight / 2), Qt::AlignCenter | Qt::TextSingleLine, glyph);
    painter.restore();
}

QSize Keycap::sizeHint() const { return sizeFor(glyph_, size_).toSize(); }

void Keycap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSizeF cap = sizeFor(glyph_, size_);
    paint(painter, QRectF(QPointF((width() - cap.width()) / 2, (height() - cap.height()) / 2), cap), glyph_, size_);
}

KeyComboView::KeyComboView(const QStringList& glyphs, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setGlyphs(glyphs);
}

void KeyComboView::setGlyphs(const QStringList& glyphs) {
    glyphs_ = glyphs;
    setAccessibleName(glyphs.join(QLatin1Char('+')));
    // New glyphs change the size hint, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QList<QRectF> KeyComboView::capRects() const {
    QList<QRectF> rects;
    qreal x = 0;
    for (const QString& glyph : glyphs_) {
        const QSizeF cap = Keycap::sizeFor(glyph, capSize);
        rects << QRectF(QPointF(x, (height() - cap.height()) / 2), cap);
        x += cap.width() + spacing;
    }
    return rects;
}

QSize KeyComboView::sizeHint() const {
    qreal w = 0;
    for (const QString& glyph : glyphs_)
        w += Keycap::sizeFor(glyph, capSize).width();
    // There is one gap fewer than caps: three square ones take 72 + 8 = 80. The check keeps an
    // empty row from getting a width of -4.
    if (!glyphs_.isEmpty())
        w += spacing * (glyphs_.size() - 1);
    return QSizeF(w, glyphs_.isEmpty() ? 0 : capSize).toSize();
}

void KeyComboView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QList<QRectF> rects = capRects();
    for (int i = 0; i < rects.size(); ++i)
        Keycap::paint(painter, rects[i], glyphs_[i], capSize);
}

}  // namespace pelmar
