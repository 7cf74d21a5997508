/*
 * Places a menu by its measured size and the work area of the control's screen, then opens it
 * there in global coordinates.
 */
#include "design/PullDownMenu.h"

#include "design/core/PanelPlacement.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QWidget>

namespace pelmar::PullDownMenu {

void popUp(QMenu* menu, QWidget* owner, const QRect& anchor) {
    constexpr qreal kGap = 4;
    const QRect control(owner->mapToGlobal(anchor.topLeft()), anchor.size());
    QScreen* screen = QGuiApplication::screenAt(control.center());
    // The control's centre can lie outside every screen, for instance when its window is dragged
    // partly off the edge.
    if (!screen) screen = owner->screen();
    menu->ensurePolished();
    const QSize size = menu->sizeHint();
    if (!screen) return menu->popup(control.bottomLeft() + QPoint(0, int(kGap)));
    const QRectF placed =
        PanelPlacement::pullDown(QSizeF(size), QRectF(control), QRectF(screen->availableGeometry()), kGap);
    menu->popup(placed.topLeft().toPoint());
}

}  // namespace pelmar::PullDownMenu
