/*
 * Turns a kind, a size and a hover amount into colours, measures and the painted button body.
 * look() picks the colours that paint() draws with. sizeFor() and paint() share font() and
 * padding(), so a change to either moves the measured size and the drawn title together.
 */
#include "design/PButtonStyle.h"

#include "design/Icons.h"
#include "design/Painting.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pelmar {

namespace {

QColor clear() { return QColor(0, 0, 0, 0); }

}  // namespace

PButtonStyle::Look PButtonStyle::look(qreal hover) const {
    using Painting::mix;
    switch (kind) {
    case Kind::primary:
        return {Palette::buttonInk(), mix(Palette::button(), Palette::buttonHover(), hover),
                Painting::withAlpha(Palette::green(), 0.4), hover};
    case Kind::ghost:
        return {mix(Palette::ink2(), Palette::ink(), hover), mix(clear(), Palette::hairline(), hover),
                Palette::hairlineStrong(), 0};
    case Kind::destructive:
        return {Palette::danger(), mix(clear(), Palette::hairline(), hover), Palette::hairlineStrong(), 0};
    case Kind::icon:
        // A lit icon returns before the hover mix, so hovering does not change its colours.
        if (isOn)
            return {Palette::ink(), QColor(255, 255, 255, 20), Palette::hairlineStrong(), 0};
        return {mix(Palette::ink2(), Palette::ink(), hover), mix(clear(), Palette::hairline(), hover), clear(), 0};
    }
    // Reached only if kind holds none of the four values.
    return {};
}

qreal PButtonStyle::height() const {
    if (kind == Kind::icon)
        return small ? 28 : 32;
    return small ? 36 : 44;
}

qreal PButtonStyle::padding() const { return small ? 16 : 22; }

QFont PButtonStyle::font() const { return Typeface::sans(small ? 13 : 15, QFont::Bold); }

QSizeF PButtonStyle::sizeFor(const QString& title) const {
    if (kind == Kind::icon)
        return {height(), height()};
    const qreal text = QFontMetricsF(font()).horizontalAdvance(title);
    // Rounded up so the title keeps its full width: an advance of 61.3 with padding 22 gives
    // 105.3, so 106.
    return {std::ceil(text + 2 * padding()), height()};
}

void PButtonStyle::paint(QPainter& painter, const QRectF& rect, const QString& title, const QString& symbol,
                         qreal symbolSize, qreal hover, bool pressed, bool enabled) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (!enabled)
        painter.setOpacity(painter.opacity() * 0.4);
    if (pressed) {
        const QPointF c = rect.center();
        // The last of these calls acts on the points first: centre to the origin, shrink, move
        // back. On a 100 wide rect the left edge goes from 0 to 1.5.
        painter.translate(c);
        painter.scale(0.97, 0.97);
        painter.translate(-c);
    }
    const Look l = look(hover);
    if (kind == Kind::icon) {
        Painting::fillAndBorder(painter, rect, 10, l.fill, l.stroke);
        if (!symbol.isEmpty()) {
            const QRectF box(rect.center() - QPointF(symbolSize / 2, symbolSize / 2), QSizeF(symbolSize, symbolSize));
            Icons::render(painter, box, symbol, l.text);
        }
    } else {
        Painting::fillAndBorder(painter, rect, rect.height() / 2, l.fill, l.stroke);
        painter.setFont(font());
        painter.setPen(l.text);
        const QRectF text = rect.adjusted(padding(), 0, -padding(), 0);
        const QFontMetricsF fm(font());
        // The extra 1 is slack, so a title a fraction wider than its space is not shortened: 62.4
        // in 62 stays whole.
        painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, fm.elidedText(title, Qt::ElideRight, text.width() + 1));
    }
    painter.restore();
}

}  // namespace pelmar
