// The open card's row of drop destinations.
#include "shelf/ShelfView.h"

#include "design/GlassStyle.h"
#include "design/core/Theme.h"
#include "shelf/core/DropGridGeometry.h"
#include "shelf/core/ShelfLayouts.h"

#include <QPainter>

namespace pelmar {

DropZonesView::DropZonesView(QWidget* parent) : QWidget(parent) {
    // Clicks fall through to the views behind; drags reach the cards
    // through the shelf view.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Each card's `index` equals its position in `cards_`; setTargeted and untargetAll rely on
    // that.
    for (int i = 0; i < DropGridGeometry::cardCount; ++i) {
        const auto& d = DropGridGeometry::destinations[std::size_t(i)];
        cards_.push_back({i, QString::fromLatin1(d.symbol), QString::fromLatin1(d.title), {}, {}, false, {}});
    }
}

void DropZonesView::setTop(qreal top) {
    if (top == top_) return;
    top_ = top;
    layoutCards();
}

void DropZonesView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCards();
}

// Recomputes both rectangles of every card from the view's size and `top_`, so it has to run after
// either changes.
void DropZonesView::layoutCards() {
    const auto zones = ShelfLayouts::zones(size(), int(cards_.size()), top_);
    const qreal h = height();
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        cards_[i].frame = DropGridGeometry::flipped(zones[i].frame, h);
        cards_[i].card = DropGridGeometry::flipped(zones[i].card, h);
    }
    update();
}

// Only x counts, so a drag at any height within a card's column hits it. The frames are passed in
// card order, which makes the result usable as a card index.
std::optional<int> DropZonesView::zone(QPointF point) const {
    std::vector<QRectF> frames;
    frames.reserve(cards_.size());
    for (const Card& card : cards_) frames.push_back(card.frame);
    return ShelfLayouts::zoneAt(point.x(), frames, width());
}

void DropZonesView::setTargeted(int index, bool targeted) {
    // Unchanged cards return here, so untargetAll repaints only those that were lit.
    if (index < 0 || index >= int(cards_.size()) || cards_[std::size_t(index)].targeted == targeted) return;
    cards_[std::size_t(index)].targeted = targeted;
    update(cards_[std::size_t(index)].frame.toAlignedRect());
    if (host_) host_->refreshPicture(this);
}

void DropZonesView::untargetAll() {
    for (const Card& card : cards_) setTargeted(card.index, false);
}

void DropZonesView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal dpr = devicePixelRatioF();
    for (Card& card : cards_) {
        // A card without area, as before the first layout, is skipped.
        if (card.card.width() <= 0 || card.card.height() <= 0) continue;
        const QColor ink = card.targeted ? Theme::accent() : Theme::Ink::secondary();
        const QImage& icon = card.icon.image(card.symbol, 21, ink, dpr);
        // `card.card` is relative to its frame: a frame at x 200 with a card at x 10 draws it at x
        // 210.
        DropCard::draw(p, card.card.translated(card.frame.topLeft()), card.title, icon, card.targeted);
    }
}

}  // namespace pelmar
