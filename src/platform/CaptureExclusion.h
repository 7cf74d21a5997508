#pragma once

#include <QtGlobal>
#include <vector>

// Native windows of our own that screen captures must not show (floating
// panels, toasts). The grabber hides those that meet the captured rectangle.
namespace pelmar::CaptureExclusion {

void add(quintptr window);
void remove(quintptr window);
std::vector<quintptr> windows();

}  // namespace pelmar::CaptureExclusion
