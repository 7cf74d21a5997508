/*
 * Collects what the status menu is built from: the screen permission and its denial, the two hook
 * flags and the shortcut keys. Each call asks the sources again and fills a new State, so a caller
 * wanting current values must call it again.
 */
#include "shell/StatusMenuState.h"

#include "platform/GlobalShortcuts.h"
#include "platform/Permissions.h"
#include "shell/Shortcuts.h"

namespace pelmar::StatusMenu {

State currentState(const Hooks& hooks) {
    State state;
    state.screenRecordingGranted = Permissions::shared().granted(Permissions::Kind::screenRecording);
    state.screenDenial = screenDenial();
    state.isRecording = hooks.isRecording && hooks.isRecording();
    state.isAnnotating = hooks.isAnnotating && hooks.isAnnotating();
    const GlobalShortcuts& shortcuts = GlobalShortcuts::shared();
    for (const Shortcuts::Name* name : {&Shortcuts::captureRegion, &Shortcuts::captureScreen, &Shortcuts::scrollCapture,
                                        &Shortcuts::recordScreen, &Shortcuts::liveAnnotate, &Shortcuts::showDeck}) {
        // A shortcut without a key gets no map entry, rather than an empty sequence.
        if (auto sequence = shortcuts.menuKeyEquivalent(*name))
            state.keyEquivalents[name->name] = *sequence;
    }
    return state;
}

}  // namespace pelmar::StatusMenu
