/*
 * Lists the global shortcuts and connects each to its handler. The table pairs names with handlers
 * in the same order as all(), so a new shortcut needs an entry in both.
 */
#include "shell/Shortcuts.h"

namespace pelmar::Shortcuts {

const std::vector<Name>& all() {
    static const std::vector<Name> names{captureRegion, captureScreen,  showDeck,          liveAnnotate,
                                         scrollCapture, recordScreen,   optimizeClipboard, optimizeClipboardHard};
    return names;
}

void installHandlers(const Handlers& handlers) {
    GlobalShortcuts& shortcuts = GlobalShortcuts::shared();
    // The pairs hold references, which is enough because the table lives no longer than this call.
    const std::pair<const Name&, const std::function<void()>&> table[] = {
        {captureRegion, handlers.captureRegion},         {captureScreen, handlers.captureScreen},
        {showDeck, handlers.showDeck},                   {liveAnnotate, handlers.liveAnnotate},
        {scrollCapture, handlers.scrollCapture},         {recordScreen, handlers.recordScreen},
        {optimizeClipboard, handlers.optimizeClipboard}, {optimizeClipboardHard, handlers.optimizeClipboardHard},
    };
    // Empty functions are passed on as well.
    for (const auto& [name, handler] : table)
        shortcuts.onKeyDown(name, handler);
}

}  // namespace pelmar::Shortcuts
