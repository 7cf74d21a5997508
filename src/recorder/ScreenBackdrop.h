#pragma once

#include "platform/Screens.h"

#include <QImage>
#include <vector>

namespace pelmar::ScreenBackdrop {

// Without a compositor our translucent panels show nothing of the desktop:
// they dim a picture of their screen taken now, before they cover it. Null
// when translucency shows the desktop itself, or when the grab fails.
QImage frozen(const ScreenInfo& screen, const std::vector<ScreenInfo>& screens);

}  // namespace pelmar::ScreenBackdrop
