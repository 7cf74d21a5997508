/*
 * Narrows a front-to-back list of top-level windows to those worth offering, and finds the one
 * under a point. Nothing is kept between the two steps but the order: the filter preserves it, and
 * the hit test relies on it by returning its first match.
 */
#include "recorder/core/WindowPicking.h"

#include <algorithm>

namespace pelmar::WindowPicking {

namespace {

bool ordinaryType(const QString& type) {
    return type.isEmpty() || type == QLatin1String("normal") || type == QLatin1String("dialog") ||
           type == QLatin1String("utility") || type == QLatin1String("toolbar");
}

}  // namespace

std::vector<PickableWindow> pickable(const std::vector<WindowFacts>& frontFirst, qint64 ourPid,
                                     const std::vector<quint32>& ourWindows) {
    std::vector<PickableWindow> kept;
    for (const WindowFacts& w : frontFirst) {
        if (!w.viewable || !w.onCurrentDesktop || w.hidden || !ordinaryType(w.type)) continue;
        // A window without a pid passes this check, so our own windows are also matched by id
        // below.
        if (w.pid && *w.pid == ourPid) continue;
        if (std::find(ourWindows.begin(), ourWindows.end(), w.id) != ourWindows.end()) continue;
        if (w.opacity && *w.opacity <= 0) continue;
        if (w.frame.width() < minimumWidth || w.frame.height() < minimumHeight) continue;
        kept.push_back({w.id, w.frame, w.appClass.isEmpty() ? QStringLiteral("Window") : w.appClass});
    }
    return kept;
}

std::optional<PickableWindow> hit(const std::vector<PickableWindow>& windows, QPoint global) {
    for (const PickableWindow& w : windows)
        if (w.frame.contains(global)) return w;
    return std::nullopt;
}

}  // namespace pelmar::WindowPicking
