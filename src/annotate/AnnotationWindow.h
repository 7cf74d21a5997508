#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace pelmar {

class AnnotationView;
class LiveAnnotation;
struct ScreenInfo;

// One live-annotation overlay: a window that bypasses the window manager and
// covers one screen's whole frame, above every panel but the toolbar and what
// stands over it. Screenshots show it. Its content is an AnnotationView.
//
// Click-through makes its input shape empty. Without a compositor the
// window is opaque (it shows the frozen screen), so with click-through on its
// visible shape is also cut down to the strokes, letting the live screen show
// around them.
class AnnotationWindow : public QWidget {
    Q_OBJECT
public:
    // `composited`: a compositing manager shows what lies beneath; otherwise
    // `snapshot` (the screen grabbed before the overlay maps) is painted.
    AnnotationWindow(const ScreenInfo& screen, LiveAnnotation* owner, bool composited, QImage snapshot);

    AnnotationView* view() const { return view_; }
    bool allowsKey() const { return allowsKey_; }
    bool isPassingThrough() const { return passThrough_; }

    // The click-through rule: pointer events pass to the windows below
    // exactly when `on`, and the overlay takes the keyboard only when not.
    void setPassThrough(bool on);

    // Gives the overlay the keyboard, when it allows it.
    void takeKeys();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleShape();
    void updateShape();

    QPointer<LiveAnnotation> owner_;
    AnnotationView* view_;
    bool composited_;
    bool allowsKey_ = true;
    bool passThrough_ = false;
    QTimer shapeTimer_;
};

}  // namespace pelmar
