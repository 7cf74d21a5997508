// Drags over the shelf view: the destination card under the pointer, the
// latch that keeps the card open, and the drop.
#include "shelf/ShelfView.h"

#include "shelf/DropReceiver.h"
#include "shelf/core/Delays.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

namespace pelmar {

void ShelfView::latchDrag() {
    isDragLatched = true;
    const quint64 ticket = ++latchTicket_;
    Delays::shared().after(std::chrono::milliseconds(latchMs), this, [this, ticket] {
        if (ticket == latchTicket_) releaseDrag();
    });
}

void ShelfView::releaseDrag() {
    ++latchTicket_;
    isDragLatched = false;
}

std::optional<int> ShelfView::zoneAt(QPointF point) const {
    return destinations_->zone(point - QPointF(destinations_->pos()));
}

bool ShelfView::performDrop(const DropPasteboard& pasteboard, std::optional<int> zone) {
    if (!DropReceiver::accepts(pasteboard)) return false;
    destinations_->untargetAll();
    isDragActive = false;
    releaseDrag();
    QPointer<ShelfView> self(this);
    DropReceiver::resolve(pasteboard, this, [self, zone](DropReceiver::Files files) {
        if (self && self->onDrop) self->onDrop(files, zone);
    });
    return true;
}

void ShelfView::dragEnterEvent(QDragEnterEvent* event) {
    // Decided once per drag: the offer does not change while it hovers.
    dragAccepted_ = DropReceiver::accepts(MimePasteboard(event->mimeData()));
    if (!dragAccepted_) {
        event->ignore();
        return;
    }
    isDragActive = true;
    latchDrag();
    if (state_.mode != Mode::destinations) {
        state_.mode = Mode::destinations;
        applyState(true);
    }
    if (onHoverChanged) onHoverChanged(true);
    if (const auto zone = zoneAt(event->position())) destinations_->setTargeted(*zone, true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ShelfView::dragMoveEvent(QDragMoveEvent* event) {
    if (!dragAccepted_) {
        event->ignore();
        return;
    }
    isDragActive = true;
    latchDrag();
    // Moving from one card to the next: the first leaves, the second enters.
    const auto zone = zoneAt(event->position());
    for (const DropZonesView::Card& card : destinations_->cards())
        destinations_->setTargeted(card.index, zone == card.index);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ShelfView::dragLeaveEvent(QDragLeaveEvent*) {
    // The latch stays: the card waits for the drag to come back or end.
    destinations_->untargetAll();
    isDragActive = false;
}

void ShelfView::dropEvent(QDropEvent* event) {
    const MimePasteboard pasteboard(event->mimeData());
    const bool taken = (dragAccepted_ || DropReceiver::accepts(pasteboard)) &&
                       performDrop(pasteboard, zoneAt(DropReceiver::dropPoint(this, event->position())));
    dragAccepted_ = false;
    if (taken) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    // The drag is over here: the panel closes the card 0.3 s later, while
    // a slow download resolves on its own.
    destinations_->untargetAll();
    isDragActive = false;
    if (onDragEnded) onDragEnded();
}

}  // namespace pelmar
