/*
 * Picks a screen by the pointer's position and works out where a card must start to be centred in
 * its work area.
 */
#include "design/CardPlacement.h"

#include "platform/Screens.h"

#include <QCursor>
#include <QRectF>
#include <cmath>

namespace pelmar::CardPlacement {

std::optional<QPoint> centredUnderPointer(QSize size) {
    const auto screens = Screens::shared().all();
    if (screens.empty())
        return std::nullopt;
    QRect visible = screens.front().availableGeometry;
    const QPoint pointer = QCursor::pos();
    // The pointer is tested against the full screen, so it still counts when over a panel outside
    // the work area.
    for (const auto& screen : screens)
        if (screen.geometry.contains(pointer)) {
            visible = screen.availableGeometry;
            break;
        }
    const QPointF centre = QRectF(visible).center();
    return QPoint(int(std::floor(centre.x() - size.width() / 2.0)), int(std::floor(centre.y() - size.height() / 2.0)));
}

}  // namespace pelmar::CardPlacement
