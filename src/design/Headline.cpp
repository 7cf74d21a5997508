/*
 * Measures and paints a two-font title as one QTextLayout, so wrapping runs straight across the
 * seam between the parts. Size hints, line counts and painting each build a fresh layout through
 * layOut, so the same width always breaks the same way in all of them. No layout is kept between
 * calls.
 */
#include "design/Headline.h"

#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QPainter>
#include <QTextOption>
#include <cmath>
#include <limits>

namespace pelmar {

Headline::Headline(const QString& lead, const QString& accent, qreal size, QWidget* parent)
    : QWidget(parent), lead_(lead), accent_(accent), size_(size) {
    setAccessibleName(lead + accent);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QFont Headline::leadFont() const {
    QFont f = Typeface::sans(size_, QFont::ExtraBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, tracking());
    return f;
}

QFont Headline::accentFont() const {
    QFont f = Typeface::serifItalic(size_ * 1.06);
    f.setLetterSpacing(QFont::AbsoluteSpacing, tracking());
    return f;
}

qreal Headline::layOut(QTextLayout& layout, qreal width) const {
    QTextCharFormat lead;
    lead.setFont(leadFont());
    lead.setForeground(Palette::ink());
    QTextCharFormat accent;
    accent.setFont(accentFont());
    accent.setForeground(Palette::green());
    layout.setText(lead_ + accent_);
    layout.setFont(leadFont());
    // Each range is a start and a length in the joined text. A lead of "Capture anything, " has 18
    // characters, so "instantly." gets the range 18, 10.
    layout.setFormats({{0, int(lead_.size()), lead}, {int(lead_.size()), int(accent_.size()), accent}});
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the height is read, because setting it is what fills the
        // line with words.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();  // line spacing 0: lines follow each other directly
    }
    layout.endLayout();
    return y;
}

int Headline::lineCount(qreal width) const {
    QTextLayout layout;
    layOut(layout, width);
    return layout.lineCount();
}

int Headline::heightForWidth(int width) const {
    QTextLayout layout;
    // Rounded up so that a fractional height doesn't cut the last line.
    return int(std::ceil(layOut(layout, width)));
}

QSize Headline::sizeHint() const {
    QTextLayout layout;
    // A width no title reaches, so word wrap never sets in and the first line's natural width is
    // the preferred one.
    const qreal height = layOut(layout, std::numeric_limits<int>::max() / 4);
    const qreal width = layout.lineCount() ? layout.lineAt(0).naturalTextWidth() : 0;
    return QSizeF(std::ceil(width), std::ceil(height)).toSize();
}

// Zero width lets a layout squeeze the title; 200 serves until the widget has a width.
QSize Headline::minimumSizeHint() const { return QSize(0, heightForWidth(width() > 0 ? width() : 200)); }

void Headline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QTextLayout layout;
    layOut(layout, width());
    layout.draw(&painter, QPointF());
}

}  // namespace pelmar
