#pragma once

namespace pelmar {

// Qt's own X connection asks to be told of every change of the keyboard's
// state, and the X server counts the pointer's buttons in that state: each
// press and release anywhere on the desktop, over any program, wakes Qt's
// event thread and then the main thread. Nothing here needs those while no
// drag is under way. Modifiers and groups (Qt's key handling follows them)
// stay selected always. Off X11 nothing happens. Main thread.
namespace ToolkitStateEvents {

// Whether Qt's connection is told when a pointer button goes down or up.
// The request goes out at once: events the server sends after it reads it
// follow the new selection.
void followButtons(bool follow);

}  // namespace ToolkitStateEvents
}  // namespace pelmar
