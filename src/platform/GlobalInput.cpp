/*
 * Keeps the watches on desktop input and hands each event to those it concerns. Watch functions
 * file an entry under a fresh id and return a token whose destruction removes it; virtual hooks
 * tell the implementation when reading must start or stop. Events come back through the deliver
 * functions, which walk a copy of the list so that callbacks may add or end watches. The entries
 * sit in a shared block that tokens refer to weakly, so tokens and input may go in either order. A
 * motion wake may be raised on any thread and reaches the main one by a queued call.
 */
#include "platform/GlobalInput.h"
#include "platform/XThreads.h"

#include <QCoreApplication>
#include <algorithm>
#include <optional>
#include <vector>

namespace pelmar {

struct GlobalInput::Watches {
    template <class Event>
    struct Watch {
        quint64 id = 0;
        QString selection;        // selection watches only
        bool ownWindows = false;  // button watches only
        quint64 ownAsk = 0;       // button watches asking for ownWindows: their ask
        std::function<void(const Event&)> call;
    };
    // Ends with its one call.
    struct Release {
        quint64 id = 0;
        int button = 0;
        quint64 ask = 0;  // answered by the buttons held as of this ask
        std::function<void()> call;
    };

    GlobalInput* input = nullptr;  // cleared when the input goes before its tokens
    // One counter serves all kinds of watch, so an id is found in at most one list and remove()
    // needs no hint of the kind.
    quint64 nextId = 1;
    std::vector<Watch<PointerButton>> buttons;
    std::vector<Watch<KeyDown>> keys;
    std::vector<Watch<SelectionOwner>> owners;
    std::vector<Release> releases;
    std::vector<quint64> motions;  // ids of the motion watches
    std::vector<std::pair<quint64, std::function<void()>>> nextMotions;  // each ends with its one call
    quint64 lastAsk = 0;
    quint64 lastOwnAsk = 0;

    template <class Event>
    static bool contains(const std::vector<Watch<Event>>& list, quint64 id) {
        return std::any_of(list.begin(), list.end(), [id](const auto& w) { return w.id == id; });
    }

    // Release watches count too, since button events also answer them: reading must go on until
    // both lists are empty.
    bool wantButtons() const { return !buttons.empty() || !releases.empty(); }

    bool wantOwnWindows() const {
        return std::any_of(buttons.begin(), buttons.end(), [](const auto& w) { return w.ownWindows; });
    }

    bool watches(const QString& selection) const {
        return std::any_of(owners.begin(), owners.end(), [&](const auto& w) { return w.selection == selection; });
    }

    // Removes one watch and tells the input when its kind lost its last one.
    void remove(quint64 id) {
        // The optional tells whether the id was found, as the string itself is empty for button
        // and key watches. The selection is copied out before the entry goes, for the last-watch
        // check below.
        const auto drop = [id](auto& list) {
            const auto it = std::find_if(list.begin(), list.end(), [id](const auto& w) { return w.id == id; });
            if (it == list.end()) return std::optional<QString>();
            QString selection = it->selection;
            list.erase(it);
            return std::optional<QString>(selection);
        };
        const auto release = std::find_if(releases.begin(), releases.end(), [id](const auto& w) { return w.id == id; });
        const auto next = std::find_if(nextMotions.begin(), nextMotions.end(), [id](const auto& w) { return w.first == id; });
        if (next != nextMotions.end()) {
            nextMotions.erase(next);
            if (nextMotions.empty() && input) input->motionWake_ = false;
        } else if (const auto motion = std::find(motions.begin(), motions.end(), id); motion != motions.end()) {
            motions.erase(motion);
            if (motions.empty() && input) input->watchMotionChanged(false);
        } else if (release != releases.end()) {
            releases.erase(release);
            if (input && !wantButtons()) input->watchButtonsChanged(false, false, lastOwnAsk);
        } else if (drop(buttons)) {
            // Told after each removal, not just the last: other button watches may stay while the
            // last one asking for ownWindows has gone, which changes the second argument alone.
            if (input) input->watchButtonsChanged(wantButtons(), wantOwnWindows(), lastOwnAsk);
        } else if (drop(keys)) {
            if (keys.empty() && input) input->watchKeysChanged(false);
        } else if (const auto selection = drop(owners)) {
            if (!watches(*selection) && input) input->watchSelectionChanged(*selection, false);
        }
    }

    // Calls every watch of one kind that still exists when its turn comes
    // and that `wants` the event.
    template <class Event, class Wants>
    static void call(const std::shared_ptr<Watches>& self, std::vector<Watch<Event>> Watches::*list,
                     const Event& event, const Wants& wants) {
        // The copy lets callbacks add or end watches without upsetting the loop, and keeps a
        // callback alive while it ends its own watch. A watch added meanwhile is not in the copy,
        // so it misses this event.
        const auto snapshot = (*self).*list;
        for (const auto& watch : snapshot) {
            if (!wants(watch)) continue;
            if (!contains((*self).*list, watch.id)) continue;  // ended by an earlier callback
            watch.call(event);
        }
    }
    template <class Event>
    static void call(const std::shared_ptr<Watches>& self, std::vector<Watch<Event>> Watches::*list,
                     const Event& event) {
        call(self, list, event, [](const Watch<Event>&) { return true; });
    }

    // Ends and calls the release watches that `done` picks, in their order.
    static void release(const std::shared_ptr<Watches>& self, const std::function<bool(const Release&)>& done) {
        const auto snapshot = self->releases;
        for (const Release& watch : snapshot) {
            if (!done(watch)) continue;
            const bool live = std::any_of(self->releases.begin(), self->releases.end(),
                                          [&](const auto& w) { return w.id == watch.id; });
            if (!live) continue;  // ended by an earlier callback
            // Removed before the call, so that a callback which causes another delivery is not
            // called twice. Its token later finds no entry and does nothing.
            self->remove(watch.id);
            watch.call();
        }
    }
};

namespace {

// Ends its watch when destroyed.
class GlobalInputToken final : public QObject {
public:
    explicit GlobalInputToken(std::function<void()> end) : end_(std::move(end)) {}
    ~GlobalInputToken() override { end_(); }

private:
    std::function<void()> end_;
};

GlobalInput*& installedGlobalInput() {
    static GlobalInput* input = nullptr;
    return input;
}

}  // namespace

GlobalInput::GlobalInput() : watches_(std::make_shared<Watches>()) { watches_->input = this; }

// Tokens that outlive the input hold only weak references, but a delivery under way may still hold
// the watches: with the pointer cleared, remove() then edits the lists without calling into the
// destroyed object.
GlobalInput::~GlobalInput() { watches_->input = nullptr; }

GlobalInput::Token GlobalInput::watchButtons(std::function<void(const PointerButton&)> changed, bool ownWindows) {
    const quint64 id = watches_->nextId++;
    const bool first = !watches_->wantButtons();
    const quint64 ownAsk = ownWindows ? ++watches_->lastOwnAsk : 0;
    watches_->buttons.push_back({id, {}, ownWindows, ownAsk, std::move(changed)});
    // A further ownWindows watch is announced even when buttons are already read, since the reader
    // must take in its new ask before presses can reach it.
    if (first || ownWindows) watchButtonsChanged(true, watches_->wantOwnWindows(), watches_->lastOwnAsk);
    std::weak_ptr<Watches> weak = watches_;
    return std::make_unique<GlobalInputToken>([weak, id] {
        if (auto watches = weak.lock()) watches->remove(id);
    });
}

GlobalInput::Token GlobalInput::watchRelease(int button, std::function<void()> released) {
    const quint64 id = watches_->nextId++;
    const bool first = !watches_->wantButtons();
    const quint64 ask = ++watches_->lastAsk;
    watches_->releases.push_back({id, button, ask, std::move(released)});
    if (first) watchButtonsChanged(true, watches_->wantOwnWindows(), watches_->lastOwnAsk);
    // Asked after the watch is stored and button reading requested, so an answer given from within
    // this call finds its watch. It covers a button that is already up, for which no release event
    // would come.
    askButtonsHeld(ask);
    std::weak_ptr<Watches> weak = watches_;
    return std::make_unique<GlobalInputToken>([weak, id] {
        if (auto watches = weak.lock()) watches->remove(id);
    });
}

GlobalInput::Token GlobalInput::watchNextMotion(std::function<void()> moved) {
    const quint64 id = watches_->nextId++;
    watches_->nextMotions.emplace_back(id, std::move(moved));
    motionWake_ = true;
    std::weak_ptr<Watches> weak = watches_;
    return std::make_unique<GlobalInputToken>([weak, id] {
        if (auto watches = weak.lock()) watches->remove(id);
    });
}

void GlobalInput::wakeAtMotion() {
    QCoreApplication* app = QCoreApplication::instance();
    // Reading and lowering the flag in one step queues a single wake for a burst of motions; later
    // ones pass until another watchNextMotion raises it. Without an application the flag stays up.
    if (!app || !motionWake_.exchange(false)) return;
    QMetaObject::invokeMethod(
        app,
        [weak = std::weak_ptr<Watches>(watches_)] {
            const std::shared_ptr<Watches> watches = weak.lock();
            if (!watches) return;
            // The list is touched here on the main thread, not on the thread that counted the
            // motion, so it needs no lock.
            const auto waiting = watches->nextMotions;
            for (const auto& [id, call] : waiting) {
                auto& list = watches->nextMotions;
                const auto it = std::find_if(list.begin(), list.end(), [id](const auto& w) { return w.first == id; });
                if (it == list.end()) continue;  // ended by an earlier callback
                list.erase(it);
                call();
            }
        },
        Qt::QueuedConnection);
}

GlobalInput::Token GlobalInput::watchMotion() {
    const quint64 id = watches_->nextId++;
    watches_->motions.push_back(id);
    if (watches_->motions.size() == 1) watchMotionChanged(true);
    std::weak_ptr<Watches> weak = watches_;
    return std::make_unique<GlobalInputToken>([weak, id] {
        if (auto watches = weak.lock()) watches->remove(id);
    });
}

GlobalInput::Token GlobalInput::watchKeys(std::function<void(const KeyDown&)> pressed) {
    const quint64 id = watches_->nextId++;
    const bool first = watches_->keys.empty();
    watches_->keys.push_back({id, {}, false, 0, std::move(pressed)});
    if (first) watchKeysChanged(true);
    std::weak_ptr<Watches> weak = watches_;
    return std::make_unique<GlobalInputToken>([weak, id] {
        if (auto watches = weak.lock()) watches->remove(id);
    });
}

GlobalInput::Token GlobalInput::watchSelectionOwner(const QString& selection,
                                                    std::function<void(const SelectionOwner&)> changed) {
    const quint64 id = watches_->nextId++;
    // Checked per selection name, and before the push, after which the new watch would count
    // itself. A second watch of "CLIPBOARD" starts nothing; a first one of "XdndSelection" does.
    const bool first = !watches_->watches(selection);
    watches_->owners.push_back({id, selection, false, 0, std::move(changed)});
    if (first) watchSelectionChanged(selection, true);
    std::weak_ptr<Watches> weak = watches_;
    return std::make_unique<GlobalInputToken>([weak, id] {
        if (auto watches = weak.lock()) watches->remove(id);
    });
}

void GlobalInput::deliver(const PointerButton& event) {
    const std::shared_ptr<Watches> watches = watches_;  // a callback may end this input's last watch
    // A press read before a watch's ask was taken in says nothing it can use.
    Watches::call(watches, &Watches::buttons, event, [&](const Watches::Watch<PointerButton>& w) {
        // With ownAsk 3, a press carrying ownWindowsAsk 2 is skipped and one carrying 3 is passed
        // on. Releases, and watches that did not ask for ownWindows, are exempt.
        return !event.pressed || !w.ownWindows || event.ownWindowsAsk >= w.ownAsk;
    });
    if (!event.pressed)
        Watches::release(watches, [&](const Watches::Release& w) { return w.button == event.button; });
}

void GlobalInput::deliverButtonsHeld(quint32 buttons, quint64 ask) {
    Watches::release(watches_, [&](const Watches::Release& w) {
        // An answer older than the watch's ask is ignored, as it may describe the buttons before
        // the press being watched. With buttons 5 (1 and 3 held) and ask 4, a watch of button 2
        // asked at 3 tests 5 & 2, gets 0 and is called; one of button 1 stays, and one asked at 5
        // waits. The range check keeps the shift within 32 bits.
        return w.ask <= ask && w.button >= 1 && w.button <= 32 && !(buttons & (1u << (w.button - 1)));
    });
}

void GlobalInput::deliver(const KeyDown& event) { Watches::call(watches_, &Watches::keys, event); }

void GlobalInput::deliver(const SelectionOwner& event) {
    Watches::call(watches_, &Watches::owners, event,
                  [&](const Watches::Watch<SelectionOwner>& w) { return w.selection == event.selection; });
}

bool GlobalInput::watchesButtons() const { return watches_->wantButtons(); }

bool GlobalInput::watchesKeys() const { return !watches_->keys.empty(); }

bool GlobalInput::watchesSelection(const QString& selection) const { return watches_->watches(selection); }

GlobalInput& GlobalInput::shared() {
    if (GlobalInput* input = installedGlobalInput()) return *input;
    // Lives for the process; its thread runs only while something is watched,
    // and never past the application's end, whatever still watches then.
    static X11GlobalInput* real = [] {
        auto* made = new X11GlobalInput();
        XThreads::stopWithApplication([made] { made->end(); });
        return made;
    }();
    return *real;
}

// Watches begun earlier stay with the input they were made on; only later calls of shared() see
// the change.
void GlobalInput::install(GlobalInput* input) { installedGlobalInput() = input; }

}  // namespace pelmar
