/*
 * Both getters ask the shared defaults store on every call and keep no copy of the answer.
 */
#include "shell/core/Prefs.h"

#include "platform/core/Defaults.h"

namespace pelmar::Prefs {

bool showsMenuBarIcon() {
    return Defaults::shared().boolean(QStringLiteral("showsMenuBarIcon")).value_or(true);
}

bool showsCaptureCard() {
    return Defaults::shared().boolean(QStringLiteral("showsCaptureCard")).value_or(true);
}

}  // namespace pelmar::Prefs
