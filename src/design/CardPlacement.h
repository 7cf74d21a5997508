#pragma once

#include <QPoint>
#include <QSize>
#include <optional>

namespace pelmar::CardPlacement {

// The top-left corner that centres a card of `size` in the work area of the
// screen under the pointer (the screen the user works on), else of the
// first screen; nothing without screens.
std::optional<QPoint> centredUnderPointer(QSize size);

}  // namespace pelmar::CardPlacement
