/*
 * Stores a panel's place as one point per display and rebuilds a frame from it. Saving turns the
 * frame into the y-up screen space and writes the middle of its bottom edge; restoring parses that
 * point, builds a frame of the requested size around it, clamps it and converts back. Both
 * directions take their reference from primary(), which keeps them inverse to each other.
 */
#include "design/PanelPositions.h"

#include "design/core/PanelPlacement.h"
#include "platform/core/Defaults.h"

#include <QRegularExpression>
#include <cmath>

namespace pelmar {

PanelPositions::PanelPositions(QString name, Defaults& defaults, const Screens& screens)
    : name_(std::move(name)), defaults_(defaults), screens_(screens) {}

QString PanelPositions::key(const ScreenInfo& screen) const {
    const QString number = screen.number ? QString::number(*screen.number) : QStringLiteral("main");
    return QStringLiteral("panelAnchor.") + name_ + '.' + number;
}

QRectF PanelPositions::primary(const ScreenInfo& fallback) const {
    // The first screen in the list is the reference for flipping y; the given screen stands in
    // when the list is empty.
    const auto all = screens_.all();
    return all.empty() ? QRectF(fallback.geometry) : QRectF(all.front().geometry);
}

QString PanelPositions::pointText(QPointF point) {
    // 17 significant digits bring a double back exactly when parsed, and arg() writes a decimal
    // point whatever the locale.
    return QStringLiteral("{%1, %2}").arg(point.x(), 0, 'g', 17).arg(point.y(), 0, 'g', 17);
}

std::optional<QPointF> PanelPositions::parsePoint(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        R"(^\s*\{\s*([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*,\s*([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*\}\s*$)"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool okX = false, okY = false;
    const double x = match.captured(1).toDouble(&okX);
    const double y = match.captured(2).toDouble(&okY);
    // The pattern admits numbers a double cannot hold, such as 1e999, so the conversion is checked
    // too.
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    return QPointF(x, y);
}

void PanelPositions::save(const QRectF& frame, const ScreenInfo& screen) const {
    const QRectF inSpace = Screens::toScreenSpace(frame, primary(screen));
    // A failed write only loses the remembered place; the panel stays where it is.
    (void)defaults_.set(key(screen), pointText({inSpace.center().x(), inSpace.top()}));
}

std::optional<QPointF> PanelPositions::anchor(const ScreenInfo& screen) const {
    const auto text = defaults_.string(key(screen));
    return text ? parsePoint(*text) : std::nullopt;
}

bool PanelPositions::isStored(const ScreenInfo& screen) const { return defaults_.string(key(screen)).has_value(); }

std::optional<QRectF> PanelPositions::restore(const QSizeF& size, const ScreenInfo& screen) const {
    const auto point = anchor(screen);
    if (!point)
        return std::nullopt;
    const QRectF primaryFrame = primary(screen);
    // In screen space y grows upwards: top() is the bottom edge's y.
    const QRectF frame(point->x() - size.width() / 2, point->y(), size.width(), size.height());
    const QRectF area = Screens::toScreenSpace(QRectF(screen.availableGeometry), primaryFrame);
    return Screens::fromScreenSpace(PanelPlacement::clamp(frame, area), primaryFrame);
}

}  // namespace pelmar
