/*
 * Text labels in fixed type styles, and a pill that looks like a disabled button. A label keeps
 * its source text apart from the shown one, since capitals cannot be turned back. The pill borrows
 * font, padding and size from a default PButtonStyle but takes its colours straight from the
 * palette.
 */
#include "design/PLabel.h"

#include "design/PButtonStyle.h"
#include "design/Painting.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QPainter>

namespace pelmar {

PLabel::PLabel(const QString& text, Style style, QWidget* parent) : QLabel(parent), style_(style) {
    setFont(font(style));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color(style));
    setPalette(p);
    setTextFormat(Qt::PlainText);
    setWordWrap(style == Style::caption || style == Style::row);
    setSourceText(text);
}

// Change the text through here: a plain setText() would leave source_ and the accessible name
// behind. The name keeps the source's own case.
void PLabel::setSourceText(const QString& text) {
    source_ = text;
    setText(shownText(text, style_));
    setAccessibleName(text);
}

QFont PLabel::font(Style style) {
    auto tracked = [](QFont f, qreal tracking) {
        // Absolute spacing does not follow the font size by itself: 0.96 at 12 and 0.88 at 11 are
        // both 0.08 of the size.
        f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
        return f;
    };
    switch (style) {
    case Style::eyebrow: return tracked(Typeface::sans(12, QFont::Bold), 0.96);
    case Style::section: return tracked(Typeface::sans(11, QFont::Bold), 0.88);
    case Style::caption: return Typeface::sans(12, QFont::Normal);
    case Style::row: return Typeface::sans(14, QFont::DemiBold);
    }
    return Typeface::sans(12, QFont::Normal);
}

QColor PLabel::color(Style style) {
    switch (style) {
    case Style::eyebrow:
    case Style::section: return Palette::muted();
    case Style::caption: return Palette::ink2();
    case Style::row: return Palette::ink();
    }
    return Palette::ink();
}

QString PLabel::shownText(const QString& text, Style style) {
    // toUpper() can change the length too: "ß" becomes "SS".
    return style == Style::eyebrow || style == Style::section ? text.toUpper() : text;
}

DisabledPill::DisabledPill(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A title 70.5 wide gives 70.5 + 44 = 114.5, so 115 x 44.
QSize DisabledPill::sizeHint() const { return PButtonStyle{}.sizeFor(title_).toSize(); }

void DisabledPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    Painting::fillAndBorder(painter, r, r.height() / 2, Palette::hairline(), Palette::hairline());
    const PButtonStyle style;
    painter.setFont(style.font());
    painter.setPen(Palette::disabled());
    painter.drawText(r.adjusted(style.padding(), 0, -style.padding(), 0), Qt::AlignCenter | Qt::TextSingleLine,
                     title_);
}

}  // namespace pelmar
