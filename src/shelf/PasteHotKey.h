#pragma once

#include "platform/KeyCombo.h"

#include <QMetaObject>
#include <QObject>
#include <functional>

namespace pelmar {

class HotKeys;

// Ctrl+V for the whole desktop while the shelf's card is open: a press
// queues the action on the main thread. A combination another program holds
// is not taken (the key stays absent), and only a grab this object made is
// given back, so a global shortcut of the user's own on Ctrl+V survives.
class PasteHotKey final : public QObject {
    Q_OBJECT
public:
    explicit PasteHotKey(QObject* parent = nullptr);
    ~PasteHotKey() override;

    static KeyCombo combo() { return {Qt::Key_V, Qt::ControlModifier}; }

    // Nothing while claimed (the first action stays).
    void claim(std::function<void()> action);
    void release();
    bool isClaimed() const { return claimed_; }

private:
    HotKeys* keys_ = nullptr;
    bool claimed_ = false;
    bool ownGrab_ = false;
    std::function<void()> action_;
    QMetaObject::Connection connection_;
};

}  // namespace pelmar
