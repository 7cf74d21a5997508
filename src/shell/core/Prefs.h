#pragma once

namespace pelmar {

// The two display preferences, each true when never set or not a Boolean.
namespace Prefs {

bool showsMenuBarIcon();  // "showsMenuBarIcon"
bool showsCaptureCard();  // "showsCaptureCard"

}  // namespace Prefs

}  // namespace pelmar
