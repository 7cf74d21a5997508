#pragma once

#include "design/GlassView.h"
#include "design/PanelWindow.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QAbstractAnimation;

namespace pelmar {

// A borderless panel that floats above other applications without taking
// focus, on every desktop, left out of our screen captures, whose whole
// content is a GlassView. It owns only the look and the present and dismiss
// animations; what it shows, where and for how long belongs to subclasses.
class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    // `size` in points; the panel is created hidden, at full opacity.
    FloatingPanel(QSize size, qreal radius, GlassMaterial material);

    // The content view: parent of everything subclasses show.
    GlassView* glass() const { return glass_; }

    int level() const { return PanelWindow::level(this); }
    void setLevel(int level) { PanelWindow::setLevel(this, level); }

    // Animated: fades in while growing from slightly smaller and rising 6 pt
    // into the current geometry (0.18 s, ease-out). Otherwise just shown.
    void present(bool animated);
    // Fades out (0.12 s) and hides; the panel stays usable.
    void dismiss();
    // While an animated present is growing the panel into its frame.
    bool isPresenting() const { return presentTarget_.has_value(); }
    // The frame the panel rests at: where a running present is taking it.
    QRect restingFrame() const { return presentTarget_.value_or(geometry()); }
    // Moves the panel by `offset` from its resting frame; a running present
    // ends there at once.
    void shift(QPoint offset);

    // The frame an animated present starts from, for a target frame in screen
    // space (bottom-left origin, y up): 6 pt lower and 3 % smaller on each side.
    static QRectF presentStartFrame(const QRectF& target);

    // Qt geometry to and from screen space, for geometry written y-up.
    static QRectF toScreenSpace(const QRectF& qt);
    static QRectF fromScreenSpace(const QRectF& screenSpace);

    static constexpr int presentMs = 180;
    static constexpr int dismissMs = 120;

protected:
    // Runs `animation` as the panel's one animation, stopping a running one.
    void runAnimation(QAbstractAnimation* animation);
    void resizeEvent(QResizeEvent* event) override;

    // Detaches the glass view from the panel (for snapshots); the panel is
    // left without content.
    GlassView* takeGlass();

private:
    GlassView* glass_;
    QPointer<QAbstractAnimation> animation_;
    std::optional<QRect> presentTarget_;  // while an animated present runs
};

}  // namespace pelmar
