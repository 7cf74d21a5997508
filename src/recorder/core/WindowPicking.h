#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>
#include <vector>

// Which windows the window picker offers, and which one lies under the
// pointer. Frames are in Qt global coordinates (top-left origin, y down), the
// same space as the pointer, so nothing is flipped here.
namespace pelmar::WindowPicking {

// What the window system tells about one top-level window.
struct WindowFacts {
    quint32 id = 0;     // the client window
    QRect frame;        // its outermost frame below the root
    bool viewable = true;
    bool onCurrentDesktop = true;
    bool hidden = false;  // _NET_WM_STATE_HIDDEN
    // The last part of its _NET_WM_WINDOW_TYPE in lower case ("normal",
    // "dialog", "dock", ...); empty when it has none.
    QString type;
    std::optional<qint64> pid;
    std::optional<double> opacity;  // 0…1, when set
    QString appClass;               // WM_CLASS's class part, empty without one
};

struct PickableWindow {
    quint32 id = 0;
    QRect frame;
    QString title;  // the application's name, or "Window"
    bool operator==(const PickableWindow&) const = default;
};

inline constexpr int minimumWidth = 100;
inline constexpr int minimumHeight = 60;

// The windows to offer, front first as given: viewable, on the current
// desktop, not hidden, of an ordinary type, not ours (by process or by
// window), not fully transparent, at least 100 × 60.
std::vector<PickableWindow> pickable(const std::vector<WindowFacts>& frontFirst, qint64 ourPid,
                                     const std::vector<quint32>& ourWindows);

// The front-most window whose frame holds the point.
std::optional<PickableWindow> hit(const std::vector<PickableWindow>& windows, QPoint global);

}  // namespace pelmar::WindowPicking
