/*
 * Builds one button from a symbol above a key cap and fills a rounded background while the pointer
 * is over it. Enter and leave events flip hovering_ and ask for a repaint, and painting reads that
 * flag. Mouse clicks and the letter shortcut both end in the base class's clicked signal.
 */
#include "design/ActionTile.h"

#include "design/KeycapView.h"
#include "design/core/Palette.h"
#include "design/SymbolView.h"
#include "design/TooltipTrigger.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pelmar {

ActionTile::ActionTile(const QString& symbol, const QString& label, const QString& key,
                       QWidget* parent)
    : QAbstractButton(parent), glyph_(new SymbolView(this)),
      keycap_(new KeycapView(key, KeycapView::Size::regular, this)) {
    // Clicking a tile leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    TooltipTrigger::attach(this, label, key);
    setAccessibleName(label);
    // Without a key the tile has no shortcut and works by mouse alone.
    if (!key.isEmpty())
        setShortcut(QKeySequence(key.toLower()));

    glyph_->setSymbol(symbol);
    glyph_->setColor(Palette::ink());
    glyph_->setWeight(Icons::Weight::light);
    glyph_->setSymbolSize(26);  // a 22 pt light symbol
    glyph_->setFixedSize(30, 30);
    // Clicks on the symbol or the cap belong to the tile.
    glyph_->setAttribute(Qt::WA_TransparentForMouseEvents);
    keycap_->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    // This stretch and the equal one at the end share the spare height, which keeps the symbol and
    // cap centred as a pair.
    stack->addStretch(1);
    stack->addWidget(glyph_, 0, Qt::AlignHCenter);
    stack->addWidget(keycap_, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    setFixedHeight(76);
}

// Leaves 10 on each side of a wide cap: a cap 70 wide gives 90, one 40 wide stays at the minimum
// of 76.
QSize ActionTile::sizeHint() const { return QSize(std::max(76, keycap_->sizeHint().width() + 20), 76); }

QColor ActionTile::background() const {
    return hovering_ ? Palette::hairline() : QColor(Qt::transparent);
}

void ActionTile::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void ActionTile::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

// Paints nothing when not hovered, so what lies behind the tile shows through.
void ActionTile::paintEvent(QPaintEvent*) {
    if (!hovering_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect(), 10, 10);
    painter.fillPath(path, background());
}

}  // namespace pelmar
