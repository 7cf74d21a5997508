/*
 * Keeps the system-wide grabs in step with each name's binding, handler and switches. A change to
 * one of these leads to sync, which works out whether the name should hold a combination, then
 * grabs or releases it. Bindings are read from Defaults each time and not cached; an entry
 * remembers the handler, the switch and the combination held. Presses travel the other way:
 * HotKeys reports a combination and firePressed finds the handlers of the names holding it.
 */
#include "platform/GlobalShortcuts.h"

#include "platform/core/Defaults.h"
#include "platform/HotKeys.h"

#include <atomic>

namespace pelmar {

namespace {

std::atomic<GlobalShortcuts*> installedShortcuts{nullptr};

}  // namespace

GlobalShortcuts::GlobalShortcuts(Defaults& defaults, HotKeys& hotKeys, QObject* parent)
    : QObject(parent), defaults_(defaults), hotKeys_(hotKeys) {
    connect(&hotKeys_, &HotKeys::pressed, this, &GlobalShortcuts::firePressed);
    // A binding changed by hand or by another writer takes effect at once.
    connect(&defaults_, &Defaults::changed, this, [this](const QString& key) {
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            sync(it->second);
            emit changed(key);
        }
    });
}

GlobalShortcuts::~GlobalShortcuts() {
    for (auto& [key, entry] : entries_)
        release(entry);
}

GlobalShortcuts& GlobalShortcuts::shared() {
    if (GlobalShortcuts* shortcuts = installedShortcuts.load())
        return *shortcuts;
    // Built on first need, so a test that installs its own object beforehand does not set up the
    // real one. It is never deleted.
    static GlobalShortcuts* real = new GlobalShortcuts(Defaults::shared(), HotKeys::shared());
    return *real;
}

void GlobalShortcuts::install(GlobalShortcuts* shortcuts) { installedShortcuts.store(shortcuts); }

std::optional<KeyCombo> GlobalShortcuts::shortcut(const Name& name) const {
    const QVariant stored = defaults_.value(name.name);
    if (!stored.isValid())
        return name.defaultCombo;
    if (stored.typeId() == QMetaType::Bool)
        return std::nullopt;  // cleared by the user (false); true means nothing either
    if (stored.typeId() == QMetaType::QString) {
        if (auto combo = KeyCombo::fromStorageText(stored.toString()))
            return combo;
    }
    // A value this version cannot read: the name behaves as never stored.
    return name.defaultCombo;
}

void GlobalShortcuts::setShortcut(const Name& name, std::optional<KeyCombo> combo) {
    if (combo && !combo->isKnownKey())
        return;  // nothing the hot keys could grab or the menu could show
    if (combo)
        (void)defaults_.set(name.name, combo->storageText());
    else
        (void)defaults_.set(name.name, false);
    // Defaults announces the key, which syncs a name with an entry.
    if (!entries_.contains(name.name))
        emit changed(name.name);
}

void GlobalShortcuts::reset(const std::vector<Name>& names) {
    for (const Name& name : names) {
        if (defaults_.contains(name.name))
            (void)defaults_.remove(name.name);
    }
}

void GlobalShortcuts::onKeyDown(const Name& name, std::function<void()> handler) {
    // An empty handler keeps the entry, but sync then gives the hot key back.
    Entry& e = entry(name);
    e.handler = std::move(handler);
    sync(e);
    emit changed(name.name);
}

void GlobalShortcuts::disable(const std::vector<Name>& names) {
    for (const Name& name : names) {
        // Creates the entry even when there is no handler yet, so the switch already holds when
        // onKeyDown comes later.
        Entry& e = entry(name);
        e.disabled = true;
        sync(e);
        emit changed(name.name);
    }
}

void GlobalShortcuts::enable(const std::vector<Name>& names) {
    for (const Name& name : names) {
        Entry& e = entry(name);
        e.disabled = false;
        sync(e);
        emit changed(name.name);
    }
}

void GlobalShortcuts::setAllEnabled(bool enabled) {
    if (allEnabled_ == enabled)
        return;
    // Set before syncAll, because sync reads it.
    allEnabled_ = enabled;
    syncAll();
}

bool GlobalShortcuts::isEnabled(const Name& name) const {
    auto it = entries_.find(name.name);
    if (it == entries_.end() || !it->second.grabbed)
        return false;
    // The grab may have been lost since (a keyboard change); ask the keys.
    return hotKeys_.isGrabbed(*it->second.grabbed) && shortcut(name) == it->second.grabbed;
}

std::optional<QKeySequence> GlobalShortcuts::menuKeyEquivalent(const Name& name) const {
    if (!isEnabled(name))
        return std::nullopt;
    const auto combo = shortcut(name);
    if (!combo || !combo->isKnownKey())
        return std::nullopt;
    return combo->sequence();
}

QString GlobalShortcuts::displayText(const Name& name) const {
    const auto combo = shortcut(name);
    return combo ? combo->displayText() : QString();
}

// The first Name seen for a key stays in its entry: a later call with another default does not
// replace it, and sync works from the kept one.
GlobalShortcuts::Entry& GlobalShortcuts::entry(const Name& name) {
    auto [it, inserted] = entries_.try_emplace(name.name);
    if (inserted)
        it->second.name = name;
    return it->second;
}

void GlobalShortcuts::release(Entry& e) {
    if (!e.grabbed)
        return;
    const KeyCombo combo = *e.grabbed;
    // Cleared before the search, or this entry would find itself and the grab would never be given
    // back. With two names on Ctrl+8, the first release only empties its own field; the second
    // finds no other holder and ungrabs.
    e.grabbed.reset();
    // Another name may hold the same combination.
    for (const auto& [key, other] : entries_) {
        if (other.grabbed == combo)
            return;
    }
    hotKeys_.ungrab(combo);
}

void GlobalShortcuts::sync(Entry& e) {
    const auto combo = shortcut(e.name);
    const bool wanted = allEnabled_ && !e.disabled && e.handler && combo;
    // combo is dereferenced only when wanted is true, which implies that it has a value.
    if (e.grabbed && (!wanted || *e.grabbed != *combo))
        release(e);
    if (wanted && !e.grabbed) {
        // A refusal leaves grabbed empty: the name reads as not enabled, and the next sync tries
        // again.
        if (hotKeys_.grab(*combo))
            e.grabbed = combo;
    }
}

void GlobalShortcuts::syncAll() {
    for (auto& [key, e] : entries_) {
        sync(e);
        emit changed(key);
    }
}

void GlobalShortcuts::firePressed(const KeyCombo& combo) {
    // Handlers may change the shortcuts; collect first.
    std::vector<std::function<void()>> handlers;
    for (const auto& [key, e] : entries_) {
        // Names sharing a combination all fire, in key order. The functions are copied, so a
        // handler that replaces another does not stop the old one for this press.
        if (e.grabbed == combo && e.handler)
            handlers.push_back(e.handler);
    }
    for (const auto& handler : handlers)
        handler();
}

}  // namespace pelmar
