#pragma once

class QWidget;

namespace pelmar {

// Counts the open windows that behave as real application windows (settings,
// onboarding, the editors). Those windows are ordinary top-level windows, so
// they show in the task bar and the window switcher; the count tells whether
// the program currently has any.
namespace DockPresence {

enum class Policy { accessory, regular };

// A window that needs the task bar opened: one more claim.
void claim();
// Such a window closed: one claim fewer, never below zero.
void release();
int claims();
// Regular while claims() is above zero.
Policy policy();

// Brings `window` to the front and asks for the focus: restores it when
// minimised, raises and activates it; checks again on the next turn of the
// event loop and once more 120 ms later, while it is still not active.
void present(QWidget* window);

}  // namespace DockPresence

}  // namespace pelmar
