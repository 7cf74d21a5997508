#pragma once

#include <QRect>

class QMenu;
class QWidget;

namespace pelmar::PullDownMenu {

// Shows `menu` for the control at `anchor` (in `owner`'s coordinates):
// below it, or above it where its screen has no room below, as a control at
// the bottom of the screen needs (PanelPlacement::pullDown).
void popUp(QMenu* menu, QWidget* owner, const QRect& anchor);

}  // namespace pelmar::PullDownMenu
