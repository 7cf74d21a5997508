/*
 * Draws a pill-shaped button in two parts and tells clicks on them apart. The main, divider and
 * chevron rectangles are all worked out from the widget's current size, and painting and hit
 * testing both read them, so what is drawn is what responds. Hovering drives a tween whose
 * callback sets the glow's strength and asks for a repaint, which reads the same tween value for
 * the colours. The chevron acts on press, the main part on release.
 */
#include "design/PSplitButton.h"

#include "design/GlowEffect.h"
#include "design/Icons.h"
#include "design/PButtonStyle.h"
#include "design/Painting.h"
#include "design/PullDownMenu.h"
#include "design/core/Motion.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace pelmar {

PSplitButton::PSplitButton(const QString& title, bool small, QWidget* parent)
    : QWidget(parent),
      title_(title),
      small_(small),
      menu_(new QMenu(this)),
      hover_(new Tween(0, 180, Motion::easeOut(),
                       [this] {
                           // glow_ is created after hover_, which works because Tween's
                           // constructor stores this callback without calling it. A call during
                           // construction would reach an uninitialised pointer.
                           glow_->setStrength(hover_->value());
                           update();
                       },
                       this)),
      glow_(new GlowEffect(this)) {
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    glow_->setColor(Painting::withAlpha(Palette::green(), PButtonStyle::glowOpacity));
    glow_->setRadius(PButtonStyle::glowRadius);
    glow_->setOffset(QPointF(0, PButtonStyle::glowOffset));
    glow_->setLift(PButtonStyle::lift);
    setGraphicsEffect(glow_);
}

QSize PSplitButton::sizeHint() const {
    const QFont font = Typeface::sans(small_ ? 13 : 15, QFont::Bold);
    const qreal text = QFontMetricsF(font).horizontalAdvance(title_);
    // Left padding, title, gap, divider and chevron part in a row. A regular title 60.2 wide gives
    // 22 + 60.2 + 12 + 1 + 38 = 133.2, rounded up to 134 so that the title keeps its full width.
    const qreal width = (small_ ? 16 : 22) + text + 12 + 1 + chevronWidth();
    return QSizeF(std::ceil(width), pillHeight()).toSize();
}

QRectF PSplitButton::chevronRect() const {
    // Measured from the right edge and centred vertically: in a widget 50 high the regular pill
    // starts at y = 3.
    return QRectF(width() - chevronWidth(), (height() - pillHeight()) / 2, chevronWidth(), pillHeight());
}

QRectF PSplitButton::dividerRect() const {
    const qreal h = 0.45 * pillHeight();
    return QRectF(chevronRect().left() - 1, height() / 2.0 - h / 2, 1, h);
}

QRectF PSplitButton::mainRect() const {
    // Ends where the divider starts, so a press strictly inside the divider's width belongs to
    // neither part.
    return QRectF(0, chevronRect().top(), dividerRect().left(), pillHeight());
}

void PSplitButton::setHovering(bool hovering, bool animated) {
    hovering_ = hovering;
    if (animated)
        hover_->animateTo(hovering ? 1 : 0);
    else
        hover_->snap(hovering ? 1 : 0);
}

void PSplitButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill(0, chevronRect().top(), width(), pillHeight());
    const PButtonStyle style{PButtonStyle::Kind::primary, small_, false};
    const PButtonStyle::Look look = style.look(hover_->value());
    Painting::fillAndBorder(painter, pill, pill.height() / 2, look.fill, look.stroke);

    painter.setFont(style.font());
    painter.setPen(look.text);
    // The same paddings as in sizeHint(): a widget 134 wide leaves 134 - 38 - 1 - 22 - 12 = 61 for
    // a title of 60.2. Change both together.
    const QRectF text = mainRect().adjusted(small_ ? 16 : 22, 0, -12, 0);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title_);
    painter.fillRect(dividerRect(), Painting::withAlpha(Palette::buttonInk(), 0.25));
    const qreal glyph = 11;
    const QRectF chevron(chevronRect().center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph));
    Icons::render(painter, chevron, QStringLiteral("chevron.down"), Palette::buttonInk(), Icons::Weight::bold);
}

void PSplitButton::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    updateGeometry();
    update();
}

void PSplitButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void PSplitButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void PSplitButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (chevronRect().contains(event->position())) {
        // Emitted before popUp() measures the menu, so a directly connected slot can still fill
        // it.
        emit menuRequested();
        PullDownMenu::popUp(menu_, this, chevronRect().toAlignedRect());
        return;
    }
    pressedMain_ = mainRect().contains(event->position());
}

void PSplitButton::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared on the release of whichever button, before triggered() goes out. Dragging off the
    // main part before letting go therefore cancels the click.
    const bool wasPressed = pressedMain_;
    pressedMain_ = false;
    if (wasPressed && event->button() == Qt::LeftButton && mainRect().contains(event->position()))
        emit triggered();
}

void PSplitButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Must stay the pill that paintEvent() draws, or the glow would no longer follow its outline.
    const QRectF pill(0, chevronRect().top(), width(), pillHeight());
    glow_->setShape(pill, pill.height() / 2);
}

}  // namespace pelmar
