#pragma once

#include "platform/GlobalInput.h"
#include "shell/ShelfBridge.h"

#include <QObject>
#include <chrono>
#include <functional>

namespace pelmar {

class Delays;
class DragSelection;

// Notices drags of droppable content that begin in other programs, and their
// end. A drag begins when the drag-and-drop selection gets a new owner while
// the left button is down (the change count moves once per drag); its offer
// is read at once and asked of DropReceiver::accepts. The left button's
// release, watched from then on, ends an announced drag; the end notice follows 0.4 s later, after
// the drop has reached its target, unless another drag has begun by then:
// the notice then waits for that drag's release, so a drag under way keeps
// what was summoned for it however late the events of the one before come.
// Drags from this program's own windows are not announced. Main thread.
class DesktopDragWatcher final : public QObject, public DragWatcher {
public:
    static constexpr std::chrono::milliseconds endDelay{400};
    // The selection targets read for the acceptance check.
    static const QStringList& readTargets();

    DesktopDragWatcher(GlobalInput& input, DragSelection& selection, Delays& delays);
    void start() override;

    qint64 changeCount() const { return count_; }
    bool isArmed() const { return armed_; }

    // Told false when watching starts, true when any drag begins (announced
    // or not, ours too) and false again at its release: what the program
    // must hear of the pointer's buttons differs only while one is under way.
    std::function<void(bool underway)> onDragUnderway;
    // A drag refused because one of its types carries more than the reader
    // takes (DragSelection::maxBytes): nothing is announced for it.
    std::function<void()> onTooLarge;

private:
    void ownerChanged(const SelectionOwner& owner);
    void released();

    GlobalInput& input_;
    DragSelection& selection_;
    Delays& delays_;
    GlobalInput::Token owners_;
    GlobalInput::Token release_;  // from a drag's start to the left button's release
    bool buttonDown_ = false;
    qint64 count_ = 0;      // owner changes seen
    qint64 lastCount_ = 0;  // the count when last looked at
    bool armed_ = false;
    bool endOwed_ = false;  // an announced drag's end waits for the release of the one after it
};

}  // namespace pelmar
