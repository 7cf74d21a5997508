#pragma once

#include "recorder/core/WindowPicking.h"

#include <vector>

namespace pelmar {

// The top-level windows of the X display, front first, with what the window
// picker asks of them: from the window manager's stacking list, or without
// one the root's children, top first. Empty off X11.
std::vector<WindowPicking::WindowFacts> topLevelWindows();

}  // namespace pelmar
