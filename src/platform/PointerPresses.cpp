/*
 * Narrows GlobalInput's button events to left presses outside our own windows, and holds the
 * replaceable provider through which panels ask for them.
 */
#include "platform/PointerPresses.h"

#include "platform/GlobalInput.h"

namespace pelmar {

namespace {

PointerPresses* globalInputPresses() {
    static GlobalInputPresses provider;
    return &provider;
}

// Returns a reference to the pointer itself, so install() can assign through it.
PointerPresses*& installedPresses() {
    static PointerPresses* provider = globalInputPresses();
    return provider;
}

}  // namespace

std::unique_ptr<QObject> GlobalInputPresses::watch(std::function<void()> pressed) {
    return GlobalInput::shared().watchButtons([pressed = std::move(pressed)](const PointerButton& event) {
        if (event.button != 1 || !event.pressed || event.overOwnWindow) return;
        // Ending the watch can destroy this lambda and its captures; the local copy outlives the
        // call.
        auto callback = pressed;  // the call may end this watch
        callback();
    }, true);
}

PointerPresses& PointerPresses::shared() { return *installedPresses(); }

void PointerPresses::install(PointerPresses* provider) {
    installedPresses() = provider ? provider : globalInputPresses();
}

}  // namespace pelmar
