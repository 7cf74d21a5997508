/*
 * Paints the shelf's tab pills and gear by hand and passes their clicks on to whoever owns the
 * header. A tab and the gear share one button class: a symbol, once set, is painted in place of
 * the title. Hover and selection are plain flags whose setters ask for a repaint when the value
 * changes. A click does not move the selection by itself; it reaches onSelect, and the handler has
 * to call setSelected for the pills to change.
 */
#include "shelf/HeaderView.h"

#include "design/Icons.h"
#include "design/core/Theme.h"
#include "shelf/core/ShelfLayouts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace pelmar {

PointerView::PointerView(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

TabButton::TabButton(std::optional<ShelfGeometry::Tab> tab, const QString& title, QWidget* parent)
    : PointerView(parent), tab_(tab), title_(title) {
    setAttribute(Qt::WA_Hover);
}

QFont TabButton::titleFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

void TabButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    update();
}

void TabButton::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void TabButton::setHovering(bool hovering) {
    if (hovering_ == hovering) return;
    hovering_ = hovering;
    update();
}

void TabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF bounds = rect();
    // Selected wins over hovering; the gear is never selected.
    QColor fill = Qt::transparent;
    // Adding 0.5 before the cast rounds to the nearest alpha: 0.14 * 255 is 35.7, which becomes
    // 36.
    if (selected_)
        fill = QColor(255, 255, 255, int(0.14 * 255 + 0.5));
    else if (hovering_)
        fill = Theme::Fill::card();
    if (fill.alpha() > 0) {
        QPainterPath pill;
        pill.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
        p.fillPath(pill, fill);
    }
    // The ink depends on hovering, and KeptIcon holds just the last picture, so the symbol is
    // drawn anew whenever the hover state flips but not on other repaints.
    if (!symbol_.isEmpty()) {
        const QColor ink = hovering_ ? QColor(Qt::white) : Theme::Ink::tertiary();
        const QImage& image = icon_.image(symbol_, 13, ink, devicePixelRatioF());
        if (image.isNull()) return;
        const QSizeF size = image.deviceIndependentSize();
        p.drawImage(QPointF(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2), image);
        return;
    }
    const QFont font = titleFont();
    const QFontMetricsF metrics(font);
    p.setFont(font);
    p.setPen(selected_ ? QColor(Qt::white) : QColor(255, 255, 255, int(0.55 * 255 + 0.5)));
    const qreal w = metrics.horizontalAdvance(title_);
    // This drawText overload takes the baseline, not the top edge. With a centre at y 15, a line
    // height of 16 and an ascent of 12, the baseline is 15 - 8 + 12 = 19.
    p.drawText(QPointF(bounds.center().x() - w / 2, bounds.center().y() - metrics.height() / 2 + metrics.ascent()),
               title_);
}

void TabButton::enterEvent(QEnterEvent* event) {
    PointerView::enterEvent(event);
    setHovering(true);
}

void TabButton::leaveEvent(QEvent* event) {
    PointerView::leaveEvent(event);
    setHovering(false);
}

// Accepting keeps the press from passing to the parent and makes this button the mouse grabber, so
// the release arrives here even after the pointer has left.
void TabButton::mousePressEvent(QMouseEvent* event) { event->accept(); }

void TabButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Wherever the button came up: a press on a tab selects it.
    if (onClick) onClick();
}

HeaderView::HeaderView(QWidget* parent) : QWidget(parent), gear_(new TabButton(std::nullopt, QString(), this)) {
    // The pointer turns null when the header is destroyed, so a callback run after that does
    // nothing.
    QPointer<HeaderView> self(this);
    gear_->setSymbol(QStringLiteral("gearshape.fill"));
    gear_->setAccessibleName(QStringLiteral("Settings"));
    gear_->onClick = [self] {
        if (self && self->onSettings) self->onSettings();
    };
    using Tab = ShelfGeometry::Tab;
    for (const auto& [tab, title] : {std::pair{Tab::files, "Files"}, std::pair{Tab::music, "Music"}}) {
        auto* button = new TabButton(tab, QString::fromLatin1(title), this);
        button->setSelected(tab == selected_);
        button->onClick = [self, tab] {
            if (self && self->onSelect) self->onSelect(tab);
        };
        tabs_.push_back(button);
    }
    // The gear is created in the initialiser list, before the tabs, so it takes this call to put
    // it above them.
    gear_->raise();  // the last child, as it was added last
    layOut();
}

// Does not call onSelect, so an onSelect handler can call this without looping.
void HeaderView::setSelected(ShelfGeometry::Tab tab) {
    selected_ = tab;
    for (TabButton* button : tabs_) button->setSelected(button->tab() == tab);
}

void HeaderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

// Widths are measured with the font paintEvent uses, and rectangles are matched to tabs by index.
// toAlignedRect rounds outwards: a span from 10.4 to 50.7 becomes 10 to 51.
void HeaderView::layOut() {
    const QFontMetricsF metrics(TabButton::titleFont());
    std::vector<qreal> widths;
    for (TabButton* button : tabs_) widths.push_back(metrics.horizontalAdvance(button->title()));
    const std::vector<QRectF> rects = ShelfLayouts::tabRects(size(), widths);
    for (std::size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->setGeometry(rects[i].toAlignedRect());
    gear_->setGeometry(ShelfLayouts::gearRect(size()).toAlignedRect());
}

}  // namespace pelmar
