#include "shelf/DesktopDragWatcher.h"

#include "platform/DragSelection.h"
#include "shelf/core/Delays.h"
#include "shelf/core/DropRules.h"

#include <QPointer>

namespace pelmar {

const QStringList& DesktopDragWatcher::readTargets() {
    static const QStringList targets = QStringList{DropPasteboard::uriListType, DropPasteboard::mozUrlType}
                                       << DropPasteboard::stringTypes();
    return targets;
}

DesktopDragWatcher::DesktopDragWatcher(GlobalInput& input, DragSelection& selection, Delays& delays)
    : input_(input), selection_(selection), delays_(delays) {}

void DesktopDragWatcher::start() {
    if (buttons_) return;
    buttons_ = input_.watchButtons([this](const PointerButton& button) { buttonChanged(button); });
    owners_ = input_.watchSelectionOwner(QStringLiteral("XdndSelection"),
                                         [this](const SelectionOwner& owner) { ownerChanged(owner); });
    // The reader's connection is made now rather than at the first drag.
    selection_.followPointer(false);
}

void DesktopDragWatcher::ownerChanged(const SelectionOwner& owner) {
    ++count_;
    // Only a new owner while the button is down is a drag's first move.
    if (!buttonDown_ || owner.owner == 0) return;
    lastCount_ = count_;
    armed_ = false;
    if (owner.ownedHere) return;  // a drag out of our own windows
    const qint64 drag = count_;
    selection_.read(owner.owner, owner.time, readTargets(), this, [this, drag](const DragOffer& offer) {
        // A newer drag, or this one over before its offer came: nothing to announce.
        if (drag != lastCount_ || !buttonDown_) return;
        if (!DropReceiver::accepts(MemoryPasteboard(offer.types, offer.data))) return;
        armed_ = true;
        if (onDragStart) onDragStart();
    });
}

void DesktopDragWatcher::buttonChanged(const PointerButton& button) {
    if (button.button != 1) return;
    buttonDown_ = button.pressed;
    // While the button is held, the reader learns the pointer's motions, so
    // it knows their times once a drag begins (and the drag's first moves).
    if (button.pressed != following_) {
        following_ = button.pressed;
        selection_.followPointer(following_);
    }
    if (button.pressed || !armed_) return;
    armed_ = false;
    delays_.after(endDelay, this, [this] {
        if (onDragEnd) onDragEnd();
    });
}

}  // namespace pelmar
