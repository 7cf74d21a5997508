/*
 * Paints the application icon and name side by side. Measuring and drawing share font(), so the
 * size hint fits the text that is drawn.
 */
#include "design/WindowBrand.h"

#include "design/AppIconView.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace pelmar {

WindowBrand::WindowBrand(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("pelmar"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont WindowBrand::font() {
    QFont f = Typeface::sans(13, QFont::ExtraBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.13);
    return f;
}

QSize WindowBrand::sizeHint() const {
    const QFontMetricsF fm(font());
    // 22 for the icon and 8 for the gap, which is why the text starts at 30. The text width is
    // rounded up so the last letter is not cut.
    return QSizeF(22 + 8 + std::ceil(fm.horizontalAdvance(QStringLiteral("pelmar"))), std::max<qreal>(22, fm.height()))
        .toSize();
}

void WindowBrand::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Centred vertically: in a height of 30 the icon starts at 4.
    AppIconView::paint(painter, QRectF(0, (height() - 22) / 2.0, 22, 22));
    painter.setFont(font());
    painter.setPen(Palette::ink());
    painter.drawText(QRectF(30, 0, width() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("pelmar"));
}

}  // namespace pelmar
