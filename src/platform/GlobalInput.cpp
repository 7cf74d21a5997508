#include "platform/GlobalInput.h"
#include "platform/XThreads.h"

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
        std::function<void(const Event&)> call;
    };

    GlobalInput* input = nullptr;  // cleared when the input goes before its tokens
    quint64 nextId = 1;
    std::vector<Watch<PointerButton>> buttons;
    std::vector<Watch<KeyDown>> keys;
    std::vector<Watch<SelectionOwner>> owners;

    template <class Event>
    static bool contains(const std::vector<Watch<Event>>& list, quint64 id) {
        return std::any_of(list.begin(), list.end(), [id](const auto& w) { return w.id == id; });
    }

    bool wantOwnWindows() const {
        return std::any_of(buttons.begin(), buttons.end(), [](const auto& w) { return w.ownWindows; });
    }

    bool watches(const QString& selection) const {
        return std::any_of(owners.begin(), owners.end(), [&](const auto& w) { return w.selection == selection; });
    }

    // Removes one watch and tells the input when its kind lost its last one.
    void remove(quint64 id) {
        const auto drop = [id](auto& list) {
            const auto it = std::find_if(list.begin(), list.end(), [id](const auto& w) { return w.id == id; });
            if (it == list.end()) return std::optional<QString>();
            QString selection = it->selection;
            list.erase(it);
            return std::optional<QString>(selection);
        };
        if (drop(buttons)) {
            if (input) input->watchButtonsChanged(!buttons.empty(), wantOwnWindows());
        } else if (drop(keys)) {
            if (keys.empty() && input) input->watchKeysChanged(false);
        } else if (const auto selection = drop(owners)) {
            if (!watches(*selection) && input) input->watchSelectionChanged(*selection, false);
        }
    }

    // Calls every watch of one kind that still exists when its turn comes.
    template <class Event>
    static void call(const std::shared_ptr<Watches>& self, std::vector<Watch<Event>> Watches::*list,
                     const Event& event, const QString* selection = nullptr) {
        const auto snapshot = (*self).*list;
        for (const auto& watch : snapshot) {
            if (selection && watch.selection != *selection) continue;
            if (!contains((*self).*list, watch.id)) continue;  // ended by an earlier callback
            watch.call(event);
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

GlobalInput::~GlobalInput() { watches_->input = nullptr; }

GlobalInput::Token GlobalInput::watchButtons(std::function<void(const PointerButton&)> changed, bool ownWindows) {
    const quint64 id = watches_->nextId++;
    const bool first = watches_->buttons.empty();
    const bool ownBefore = watches_->wantOwnWindows();
    watches_->buttons.push_back({id, {}, ownWindows, std::move(changed)});
    if (first || ownBefore != watches_->wantOwnWindows()) watchButtonsChanged(true, watches_->wantOwnWindows());
    std::weak_ptr<Watches> weak = watches_;
    return std::make_unique<GlobalInputToken>([weak, id] {
        if (auto watches = weak.lock()) watches->remove(id);
    });
}

GlobalInput::Token GlobalInput::watchKeys(std::function<void(const KeyDown&)> pressed) {
    const quint64 id = watches_->nextId++;
    const bool first = watches_->keys.empty();
    watches_->keys.push_back({id, {}, false, std::move(pressed)});
    if (first) watchKeysChanged(true);
    std::weak_ptr<Watches> weak = watches_;
    return std::make_unique<GlobalInputToken>([weak, id] {
        if (auto watches = weak.lock()) watches->remove(id);
    });
}

GlobalInput::Token GlobalInput::watchSelectionOwner(const QString& selection,
                                                    std::function<void(const SelectionOwner&)> changed) {
    const quint64 id = watches_->nextId++;
    const bool first = !watches_->watches(selection);
    watches_->owners.push_back({id, selection, false, std::move(changed)});
    if (first) watchSelectionChanged(selection, true);
    std::weak_ptr<Watches> weak = watches_;
    return std::make_unique<GlobalInputToken>([weak, id] {
        if (auto watches = weak.lock()) watches->remove(id);
    });
}

void GlobalInput::deliver(const PointerButton& event) { Watches::call(watches_, &Watches::buttons, event); }

void GlobalInput::deliver(const KeyDown& event) { Watches::call(watches_, &Watches::keys, event); }

void GlobalInput::deliver(const SelectionOwner& event) {
    Watches::call(watches_, &Watches::owners, event, &event.selection);
}

bool GlobalInput::watchesButtons() const { return !watches_->buttons.empty(); }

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

void GlobalInput::install(GlobalInput* input) { installedGlobalInput() = input; }

}  // namespace pelmar
