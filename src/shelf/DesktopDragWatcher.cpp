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
    if (owners_) return;
    // Only owner changes are read while no drag is under way: the pointer's
    // buttons are asked for with each change, and a release is watched only
    // from a drag's start, so clicks elsewhere never wake the program.
    owners_ = input_.watchSelectionOwner(QStringLiteral("XdndSelection"),
                                         [this](const SelectionOwner& owner) { ownerChanged(owner); });
    // The reader's connection is made now rather than at the first drag.
    selection_.followPointer(false);
    if (onDragUnderway) onDragUnderway(false);
}

void DesktopDragWatcher::ownerChanged(const SelectionOwner& owner) {
    ++count_;
    // Only a new owner while the left button is down is a drag's first move.
    if (owner.owner == 0 || !(owner.buttons & 1u)) return;
    if (!buttonDown_) {
        buttonDown_ = true;
        // Told before the offer is read and long before the drop.
        if (onDragUnderway) onDragUnderway(true);
        release_ = input_.watchRelease(1, [this] { released(); });
        // Until the release, the reader learns the pointer's motions, so a
        // read knows their times (some drag sources answer only those).
        selection_.followPointer(true);
    }
    lastCount_ = count_;
    armed_ = false;
    if (owner.ownedHere) return;  // a drag out of our own windows
    const qint64 drag = count_;
    selection_.read(owner.owner, owner.time, readTargets(), this, [this, drag](const DragOffer& offer) {
        // A newer drag, or this one over before its offer came: nothing to announce.
        if (drag != lastCount_ || !buttonDown_) return;
        if (!offer.tooLarge.isEmpty()) {
            if (onTooLarge) onTooLarge();
            return;
        }
        if (!DropReceiver::accepts(MemoryPasteboard(offer.types, offer.data))) return;
        armed_ = true;
        if (onDragStart) onDragStart();
    });
}

void DesktopDragWatcher::released() {
    buttonDown_ = false;
    release_.reset();
    selection_.followPointer(false);
    if (onDragUnderway) onDragUnderway(false);
    if (!armed_ && !endOwed_) return;
    armed_ = false;
    endOwed_ = false;
    delays_.after(endDelay, this, [this] {
        // A drag begun since is under way: the end would close what it needs.
        if (buttonDown_) {
            endOwed_ = true;
            return;
        }
        if (onDragEnd) onDragEnd();
    });
}

}  // namespace pelmar
