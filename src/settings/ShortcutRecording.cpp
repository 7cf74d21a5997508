/*
 * Records a new combination for one shortcut by watching the application's key events. Starting
 * turns the global shortcuts off and installs the event filter; each key press then goes through a
 * decision that may ignore it, refuse it, store it or end the recording. Stopping removes the
 * filter and turns the shortcuts back on. The name being recorded is the shared state, and the
 * changed signal tells the chips to read it again.
 */
#include "settings/ShortcutRecording.h"

#include "platform/GlobalShortcuts.h"
#include "platform/HotKeys.h"
#include "platform/KeyCombo.h"
#include "settings/ShortcutItem.h"
#include "settings/core/ShortcutKeyDecision.h"

#include <QApplication>
#include <QKeyEvent>

namespace pelmar {

namespace {

std::function<void()>& beepHook() {
    static std::function<void()> hook;
    return hook;
}

void beep() {
    if (beepHook())
        beepHook()();
    else
        QApplication::beep();
}

const GlobalShortcuts::Name* catalogueName(const QString& name) {
    for (const ShortcutItem& item : ShortcutItem::all())
        if (item.name.name == name)
            return &item.name;
    return nullptr;
}

GlobalShortcuts::Name nameFor(const QString& name) {
    if (const GlobalShortcuts::Name* known = catalogueName(name))
        return *known;
    // A name outside the catalogue still gets a usable key, with its second field empty.
    return {name, std::nullopt};
}

ShortcutKeyDecision::Combination combination(const KeyCombo& combo) { return {combo.key, combo.modifiers}; }

}  // namespace

ShortcutRecording& ShortcutRecording::shared() {
    // Allocated once and not deleted, so no destructor runs at exit, when the QApplication may
    // already be gone.
    static ShortcutRecording* recorder = new ShortcutRecording();
    return *recorder;
}

void ShortcutRecording::setBeep(std::function<void()> beep) { beepHook() = std::move(beep); }

void ShortcutRecording::raiseRevision() {
    // Counted up before the signal, so a slot already reads the new number.
    ++revision_;
    emit changed();
}

void ShortcutRecording::toggle(const QString& name) {
    // While idle the optional is empty and equals no name, so a toggle then starts.
    if (listening_ == name)
        stop();
    else
        start(name);
}

void ShortcutRecording::start(const QString& name) {
    // Switching from one name to another therefore emits changed twice: once idle, once with the
    // new name.
    stop();
    listening_ = name;
    GlobalShortcuts::shared().setAllEnabled(false);
    if (!monitoring_) {
        qApp->installEventFilter(this);
        monitoring_ = true;
    }
    emit changed();
}

void ShortcutRecording::stop() {
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
    // An idle stop leaves here, so it neither emits nor enables shortcuts that something else
    // turned off.
    if (!listening_)
        return;
    GlobalShortcuts::shared().setAllEnabled(true);
    listening_.reset();
    emit changed();
}

void ShortcutRecording::clear(const QString& name) {
    stop();
    GlobalShortcuts::shared().setShortcut(nameFor(name), std::nullopt);
    raiseRevision();
}

QStringList ShortcutRecording::glyphs(const QString& name) {
    const auto combo = GlobalShortcuts::shared().shortcut(nameFor(name));
    return combo ? combo->keyCaps() : QStringList();
}

bool ShortcutRecording::eventFilter(QObject*, QEvent* event) {
    if (!listening_)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Asked before a key press whether it may run a shortcut of a
        // window: no, the press belongs to the recorder.
        event->accept();
        return true;
    case QEvent::KeyPress:
        return handle(*static_cast<QKeyEvent*>(event), *listening_);
    // Key releases and mouse events pass, so a click on a chip can still end the recording.
    default:
        return false;
    }
}

bool ShortcutRecording::heldElsewhere(const KeyCombo& combo) {
    // Every shortcut of ours is off while recording, so a grab that is
    // refused now is held by another program: the binding would never fire.
    HotKeys& keys = HotKeys::shared();
    // A combination this program already holds is no clash, and a trial grab followed by the
    // ungrab below could drop it.
    if (keys.isGrabbed(combo))
        return false;
    const auto grabbed = keys.grab(combo);
    if (grabbed) {
        keys.ungrab(combo);
        return false;
    }
    // Refusals for other reasons do not count as held.
    return grabbed.error() == HotKeyError::taken;
}

bool ShortcutRecording::handle(const QKeyEvent& event, const QString& name) {
    using namespace ShortcutKeyDecision;
    const std::optional<KeyCombo> made = KeyCombo::fromKeyEvent(event);
    Press press{event.key(), event.modifiers() & comboModifierMask, std::nullopt};
    if (made)
        press.combination = combination(*made);
    std::vector<Combination> others;
    for (const ShortcutItem& item : ShortcutItem::all()) {
        // The recorded name is left out, so pressing its present combination again is no conflict
        // with itself.
        if (item.name.name == name)
            continue;
        if (const auto bound = GlobalShortcuts::shared().shortcut(item.name))
            others.push_back(combination(*bound));
    }
    // Passed as a function, so the trial grab happens only if the decision asks for it; without a
    // valid combination it answers no.
    const auto held = [&](const Combination&) { return made && heldElsewhere(*made); };
    switch (ShortcutKeyDecision::handle(press, others, held)) {
    case Outcome::ignore:
        break;
    case Outcome::stop:
        stop();
        break;
    case Outcome::clear:
        stop();
        GlobalShortcuts::shared().setShortcut(nameFor(name), std::nullopt);
        raiseRevision();
        break;
    case Outcome::beep:
        beep();
        break;
    case Outcome::store:
        // The new binding is written while the shortcuts are still off; stop then turns them on.
        GlobalShortcuts::shared().setShortcut(nameFor(name), made);
        raiseRevision();
        stop();
        break;
    }
    return true;  // every key press belongs to the recorder while it listens
}

}  // namespace pelmar
