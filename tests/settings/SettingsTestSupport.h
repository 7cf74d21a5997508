#pragma once

// Fakes shared by the settings tests: a store in a fresh home, hot keys that
// answer like X (including keys another program holds and the unshifted key
// of a press), the program's shortcut package over both, and a count of the
// recorder's beeps.

#include "platform/GlobalShortcuts.h"
#include "platform/HotKeys.h"
#include "platform/core/Defaults.h"
#include "settings/ShortcutRecording.h"
#include "shell/Shortcuts.h"
#include "support/TestSupport.h"

#include <QKeyEvent>
#include <algorithm>
#include <memory>
#include <vector>

namespace pelmar::test {

// Scan codes of the fake keyboard: the base key plus this.
inline constexpr quint32 scanBase = 100000;

class ScriptedHotKeys final : public HotKeys {
public:
    std::expected<void, HotKeyError> grab(const KeyCombo& combo) override {
        if (std::find(heldElsewhere.begin(), heldElsewhere.end(), combo) != heldElsewhere.end())
            return std::unexpected(HotKeyError::taken);
        if (!isGrabbed(combo))
            grabbed.push_back(combo);
        return {};
    }
    void ungrab(const KeyCombo& combo) override { std::erase(grabbed, combo); }
    bool isGrabbed(const KeyCombo& combo) const override {
        return std::find(grabbed.begin(), grabbed.end(), combo) != grabbed.end();
    }
    int baseKey(quint32 scan) const override { return scan > scanBase ? int(scan - scanBase) : 0; }
    // A press as the X server delivers it: fires the name that holds it.
    bool press(const KeyCombo& combo) {
        if (!isGrabbed(combo))
            return false;
        emit pressed(combo);
        return true;
    }

    std::vector<KeyCombo> grabbed;
    std::vector<KeyCombo> heldElsewhere;
};

// The program's shortcuts over a store in a fresh home and scripted keys,
// with a handler on every name that counts its presses.
class ShortcutWorld {
public:
    ShortcutWorld()
        : defaults_(home_ / ".config/pelmar/defaults.json"), shortcuts_(defaults_, keys) {
        Defaults::install(&defaults_);
        HotKeys::install(&keys);
        GlobalShortcuts::install(&shortcuts_);
        for (const auto& name : Shortcuts::all())
            shortcuts_.onKeyDown(name, [this, key = name.name] { ++fired[key.toStdString()]; });
        ShortcutRecording::setBeep([this] { ++beeps; });
    }
    ~ShortcutWorld() {
        ShortcutRecording::shared().stop();
        ShortcutRecording::setBeep({});
        GlobalShortcuts::install(nullptr);
        HotKeys::install(nullptr);
        Defaults::install(nullptr);
    }

    GlobalShortcuts& shortcuts() { return shortcuts_; }
    Defaults& defaults() { return defaults_; }

    // A key press as Qt reports it: with Shift the shifted symbol, with the
    // scan code of the unshifted key.
    static QKeyEvent keyPress(int key, Qt::KeyboardModifiers modifiers, int shifted = 0) {
        return QKeyEvent(QEvent::KeyPress, shifted ? shifted : key, modifiers, scanBase + quint32(key), 0, 0);
    }

    ScriptedHotKeys keys;
    int beeps = 0;
    std::map<std::string, int> fired;

private:
    TempHome home_;
    Defaults defaults_;
    GlobalShortcuts shortcuts_;
};

}  // namespace pelmar::test
