#pragma once

#include <QString>

namespace pelmar {

// Software updates. Linux distributions deliver this program through their
// package managers, so checking only says so.
namespace Updater {

// The sentence "Check for Updates…" shows.
QString message();
// Shows it in a message box.
void checkForUpdates();

}  // namespace Updater

}  // namespace pelmar
