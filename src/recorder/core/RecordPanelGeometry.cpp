/*
 * Works out panel frames by centring the wanted width on a point and keeping the lower edge, then
 * lets PanelPlacement move the frame inside an area.
 */
#include "recorder/core/RecordPanelGeometry.h"

#include "design/core/PanelPlacement.h"

namespace pelmar::RecordPanelGeometry {

QRectF fit(const QRectF& current, const QSizeF& size, const std::vector<QRectF>& areas) {
    // A frame at x 100 and 200 wide has its centre at 200; at a new width of 300 it starts at x
    // 50.
    const QRectF target(current.center().x() - 0.5 * size.width(), current.top(), size.width(), size.height());
    if (const std::optional<QRectF> area = PanelPlacement::area(target, areas))
        return PanelPlacement::clamp(target, *area);
    return target;
}

QRectF place(const QSizeF& size, std::optional<QPointF> anchor, const QRectF& visible) {
    const QPointF at = anchor.value_or(QPointF(visible.center().x(), visible.top()));
    return PanelPlacement::clamp(QRectF(at.x() - 0.5 * size.width(), at.y(), size.width(), size.height()), visible);
}

}  // namespace pelmar::RecordPanelGeometry
