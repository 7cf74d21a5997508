#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace pelmar {

// Left-button presses anywhere on the desktop outside this program's own
// windows (presses in other applications, on the desktop), for panels that
// close on an outside click. Presses in our own windows are the panels' own
// business: they see those through Qt.
class PointerPresses {
public:
    virtual ~PointerPresses() = default;

    // Calls `pressed` on the main thread for each such press while the
    // returned token lives. Main thread only.
    virtual std::unique_ptr<QObject> watch(std::function<void()> pressed) = 0;

    static PointerPresses& shared();
    // Tests install a fake; nullptr restores the provider over GlobalInput.
    static void install(PointerPresses* provider);
};

// The left-button presses among GlobalInput's button events.
class GlobalInputPresses final : public PointerPresses {
public:
    std::unique_ptr<QObject> watch(std::function<void()> pressed) override;
};

}  // namespace pelmar
