#include "shelf/PasteHotKey.h"

#include "platform/HotKeys.h"

#include <QTimer>

namespace pelmar {

PasteHotKey::PasteHotKey(QObject* parent) : QObject(parent) {}

PasteHotKey::~PasteHotKey() { release(); }

void PasteHotKey::claim(std::function<void()> action) {
    if (claimed_) return;
    HotKeys& keys = HotKeys::shared();
    // Held already by this program (a shortcut of the user's own): grabbing
    // again changes nothing, and the release must leave it alone.
    const bool heldBefore = keys.isGrabbed(combo());
    if (!keys.grab(combo())) return;  // another program holds it
    keys_ = &keys;
    claimed_ = true;
    ownGrab_ = !heldBefore;
    action_ = std::move(action);
    connection_ = connect(&keys, &HotKeys::pressed, this, [this](const KeyCombo& pressed) {
        if (pressed != combo() || !action_) return;
        // Queued: the press handler returns before the paste starts.
        QTimer::singleShot(0, this, [action = action_] { action(); });
    });
}

void PasteHotKey::release() {
    if (!claimed_) return;
    disconnect(connection_);
    // The installed hot keys may have been replaced (tests): give back only
    // to the object that granted it.
    if (ownGrab_ && keys_ == &HotKeys::shared()) keys_->ungrab(combo());
    claimed_ = false;
    ownGrab_ = false;
    keys_ = nullptr;
    action_ = nullptr;
}

}  // namespace pelmar
