// The pointer arriving on the tab and leaving the card, opening and closing
// it, and Ctrl+V while it is open.
#include "shelf/ShelfView.h"

#include "platform/Pasteboard.h"
#include "shell/AppDelegate.h"
#include "shelf/DropReceiver.h"
#include "shelf/PasteHotKey.h"
#include "shelf/core/Delays.h"

#include <QCursor>

namespace pelmar {

using namespace std::chrono_literals;

namespace {

constexpr auto arrivalDelay = 160ms;
constexpr auto exitDelay = 200ms;

}  // namespace

// Opening an open card or closing a closed one does nothing, so the paste key is claimed once per
// opening. state_.open changes before applyState, which picks the spring, shadow and fade times
// from it.
void ShelfView::setExpanded(bool open, bool animated) {
    if (open) {
        if (state_.open) return;
        state_.open = true;
        QPointer<ShelfView> self(this);
        paste_->claim([self] {
            if (self) self->pasteFromClipboard();
        });
    } else {
        // A refused close is not remembered; the caller has to ask again once the flags are clear.
        if (isDragActive || isDragLatched || dropGenerously || !state_.open) return;
        state_.open = false;
        paste_->release();
    }
    applyState(animated);
}

void ShelfView::pasteFromClipboard() {
    QPointer<ShelfView> self(this);
    readGeneralPasteboard(Pasteboard::shared(), this, [self](std::shared_ptr<MemoryPasteboard> pasteboard) {
        if (!self) return;
        // The files go to the app delegate and not through onDrop, so this last step does not use
        // the view.
        DropReceiver::resolve(*pasteboard, self, [](DropReceiver::Files files) {
            if (AppDelegate* delegate = AppDelegate::shared()) delegate->importDropped(files);
        });
    });
}

void ShelfView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    scheduleArrival();
}

void ShelfView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    scheduleExit();
}

void ShelfView::scheduleArrival() {
    // Arrival and exit share one ticket, so the later event cancels the earlier. If the pointer
    // leaves at 0 ms and returns at 100 ms, the exit check at 200 ms finds a newer ticket and
    // stops, and the arrival reports at 260 ms.
    const quint64 ticket = ++hoverTicket_;
    Delays::shared().after(arrivalDelay, this, [this, ticket] {
        if (ticket != hoverTicket_) return;
        if (state_.open) {
            if (onHoverChanged) onHoverChanged(true);
            return;
        }
        const QPoint pointer = mapFromGlobal(QCursor::pos());
        // Ends the wait; the next enter event starts a new one.
        if (!rect().contains(pointer)) return;
        // Over the transparent part of a large window: wait for the shape.
        if (!currentPath().contains(QPointF(pointer) + QPointF(0.5, 0.5))) {
            scheduleArrival();
            return;
        }
        if (onHoverChanged) onHoverChanged(true);
    });
}

void ShelfView::scheduleExit() {
    const quint64 ticket = ++hoverTicket_;
    Delays::shared().after(exitDelay, this, [this, ticket] {
        if (ticket != hoverTicket_ || !state_.open) return;
        // The whole widget counts as inside here, not just the outline. The check repeats every
        // 200 ms while the pointer is inside or the latch holds, because the leave event that
        // started it has already passed.
        if (rect().contains(mapFromGlobal(QCursor::pos())) || isDragLatched) {
            scheduleExit();
            return;
        }
        if (onHoverChanged) onHoverChanged(false);
    });
}

}  // namespace pelmar
