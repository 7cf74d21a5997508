#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace pelmar {

// Turns the wheel and pinch gestures over one widget of the timeline (its
// ruler, its tracks) into zoom and pan requests for the viewport. Ctrl with
// the wheel zooms about the pointer; a mostly vertical wheel pans while the
// widget claims it; a mostly horizontal one, and every event over another
// widget, goes on. Pinches arrive as native zoom gestures where the X server
// delivers touchpad gestures.
class ViewportEvents final : public QObject {
    Q_OBJECT
public:
    using Zoom = std::function<void(double factor, double anchor)>;
    using Pan = std::function<void(double delta)>;

    // A wheel line (a notch) pans this many points per scroll line.
    static constexpr double pointsPerLine = 16;

    // Watches `host` (not owned; the filter goes with it).
    ViewportEvents(QWidget* host, Zoom zoom, Pan pan);

    bool claimsVerticalWheel = true;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> host_;
    Zoom zoom_;
    Pan pan_;
};

}  // namespace pelmar
