#include "annotate/AnnotationWindow.h"

#include "annotate/AnnotationView.h"
#include "annotate/LiveAnnotation.h"
#include "design/PanelWindow.h"
#include "platform/Screens.h"

#include <QKeyEvent>
#include <QWindow>
#include <chrono>

namespace pelmar {

AnnotationWindow::AnnotationWindow(const ScreenInfo& screen, LiveAnnotation* owner, bool composited, QImage snapshot)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint),
      owner_(owner), view_(new AnnotationView(owner, composited ? QImage() : std::move(snapshot), this)),
      composited_(composited) {
    setWindowTitle(QStringLiteral("Live Annotation"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, composited);
    setAttribute(Qt::WA_NoSystemBackground);
    PanelWindow::setLevel(this, WindowLevel::overlay);
    // The native window exists from the start, so click-through can change
    // its input shape before it is first shown.
    create();
    if (screen.screen) windowHandle()->setScreen(screen.screen);
    setGeometry(screen.geometry);

    shapeTimer_.setSingleShot(true);
    shapeTimer_.setInterval(std::chrono::milliseconds(16));
    connect(&shapeTimer_, &QTimer::timeout, this, &AnnotationWindow::updateShape);
    connect(view_, &AnnotationView::drawingChanged, this, &AnnotationWindow::scheduleShape);
}

void AnnotationWindow::setPassThrough(bool on) {
    passThrough_ = on;
    allowsKey_ = !on;
    // The visible shape first, so that it reaches the server with the input
    // shape, which is sent at once: clicks never meet the one without the other.
    shapeTimer_.stop();
    updateShape();
    // Switched on the native window as it is: re-creating it would unmap it.
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowTransparentForInput, on);
    overrideWindowFlags(flags);
    if (QWindow* handle = windowHandle()) handle->setFlags(flags);
}

void AnnotationWindow::takeKeys() {
    if (allowsKey_ && !isActiveWindow()) activateWindow();
}

void AnnotationWindow::scheduleShape() {
    if (!composited_ && passThrough_ && !shapeTimer_.isActive()) shapeTimer_.start();
}

void AnnotationWindow::updateShape() {
    if (composited_) return;
    if (!passThrough_) {
        if (!mask().isEmpty()) clearMask();
        return;
    }
    const QRegion ink = view_->layer().coverage(size(), Clock::current().now());
    // An empty mask would mean no mask at all; a pixel outside the window
    // leaves nothing of it visible instead.
    setMask(ink.isEmpty() ? QRegion(-1, -1, 1, 1) : ink);
}

void AnnotationWindow::keyPressEvent(QKeyEvent* event) {
    if (LiveAnnotation::isStopKey(*event)) {
        if (owner_) owner_->stop();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AnnotationWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    view_->setGeometry(rect());
    updateShape();
}

}  // namespace pelmar
