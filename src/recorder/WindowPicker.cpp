/*
 * Covers each screen with an overlay that highlights the window under the pointer and reports a
 * click or Escape through callbacks. All overlays share one snapshot of the window list, taken at
 * construction, so windows that move later keep their old frames here. Pointer events go through
 * hover(), which hit-tests in global coordinates and asks for a repaint only when the target
 * changes; paintEvent() then draws from that stored target. One overlay holds the keyboard for
 * all, and close() must release it before the overlays go.
 */
#include "recorder/WindowPicker.h"

#include "design/PanelWindow.h"
#include "design/core/Palette.h"
#include "design/core/Typeface.h"
#include "platform/CaptureExclusion.h"
#include "platform/Screens.h"
#include "recorder/ScreenBackdrop.h"
#include "recorder/WindowList.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <unistd.h>

namespace pelmar {

// Our own process id and the windows registered for capture exclusion go along, so the filter can
// tell our windows from others. X window ids fit in 32 bits, so the narrowing loses nothing.
std::vector<WindowPicking::PickableWindow> WindowPicker::pickableWindows() {
    std::vector<quint32> ours;
    for (quintptr w : CaptureExclusion::windows()) ours.push_back(quint32(w));
    return WindowPicking::pickable(topLevelWindows(), ::getpid(), ours);
}

WindowPicker::WindowPicker(std::function<void(quint32)> onPick, std::function<void()> onCancel,
                           std::optional<std::vector<WindowPicking::PickableWindow>> windows) {
    const std::vector<WindowPicking::PickableWindow> snapshot = windows ? *windows : pickableWindows();
    const std::vector<ScreenInfo> screens = Screens::shared().all();
    for (const ScreenInfo& s : screens) {
        auto* view = new WindowPickerView(s.geometry, snapshot, ScreenBackdrop::frozen(s, screens), onPick, onCancel);
        panels_.emplace_back(view);
    }
    for (auto& v : panels_) PanelWindow::orderFront(v);
    if (panels_.empty()) return;
    WindowPickerView* key = panels_.front();
    key->activateWindow();
    key->grabKeys();
    QPointer<WindowPickerView> weak(key);
    // The timers use the overlay as context and end with it. Between close() and the deferred
    // deletion it still exists but is hidden, and the visibility check keeps a late timer from
    // taking the keyboard back.
    for (int ms : {50, 150, 300})
        QTimer::singleShot(ms, key, [weak] {
            if (weak && weak->isVisible()) weak->grabKeys();
        });
}

WindowPicker::~WindowPicker() { close(); }

// Can be called repeatedly, as the destructor does: the second call finds no panels. Deletion is
// deferred because a pick or cancel callback runs inside an overlay's own event handler, and that
// overlay must outlive the handler.
void WindowPicker::close() {
    for (auto& v : panels_) {
        if (!v) continue;
        if (QWidget::keyboardGrabber() == v) v->releaseKeyboard();
        v->hide();
        v->deleteLater();
    }
    panels_.clear();
}

WindowPickerView::WindowPickerView(const QRect& screen, std::vector<WindowPicking::PickableWindow> windows,
                                   QImage backdrop, std::function<void(quint32)> onPick,
                                   std::function<void()> onCancel)
    : QWidget(nullptr), windows_(std::move(windows)), backdrop_(std::move(backdrop)), onPick_(std::move(onPick)),
      onCancel_(std::move(onCancel)) {
    // Comes first so that the flags and attributes set below have the last word.
    PanelWindow::setUp(this, WindowLevel::overlay);
    setWindowFlag(Qt::X11BypassWindowManagerHint);
    // The first screen's overlay takes the keyboard, so Escape reaches it.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setFocusPolicy(Qt::StrongFocus);
    // Without a frozen backdrop the overlay must let the live desktop show through.
    setAttribute(Qt::WA_TranslucentBackground, backdrop_.isNull());
    // Without tracking, move events arrive only while a button is held, and nothing would light up
    // on hover.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setWindowTitle(QStringLiteral("Choose a window"));
    setGeometry(screen);
}

void WindowPickerView::grabKeys() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    if (!isActiveWindow()) activateWindow();
    if (QWidget::keyboardGrabber() != this) grabKeyboard();
}

void WindowPickerView::hover(QPoint global) {
    const std::optional<WindowPicking::PickableWindow> now = WindowPicking::hit(windows_, global);
    // Comparing presence as well as id keeps "no window" distinct from a window whose id is 0.
    if ((now ? now->id : 0) == (hovered_ ? hovered_->id : 0) && now.has_value() == hovered_.has_value()) return;
    hovered_ = now;
    ++redraws_;
    update();
}

void WindowPickerView::mouseMoveEvent(QMouseEvent* event) { hover(event->globalPosition().toPoint()); }

void WindowPickerView::mousePressEvent(QMouseEvent* event) {
    // Hit-tests again, so a click with no move before it still picks what is under the pointer. A
    // press over no window does nothing.
    hover(event->globalPosition().toPoint());
    if (hovered_ && onPick_) onPick_(hovered_->id);
}

void WindowPickerView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && onCancel_) return onCancel_();
    QWidget::keyPressEvent(event);
}

// Clears the highlight when the pointer moves to another screen's overlay, which tracks its own
// target.
void WindowPickerView::leaveEvent(QEvent*) {
    if (!hovered_) return;
    hovered_.reset();
    ++redraws_;
    update();
}

void WindowPickerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Source mode replaces pixels, alpha included. Blending a transparent fill would leave the
    // previous frame standing.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    if (!backdrop_.isNull()) p.drawImage(QRectF(rect()), backdrop_);
    else p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    QPainterPath dim;
    dim.addRect(QRectF(rect()));
    QRectF hole;
    if (hovered_) {
        // Frames are global, painting is local: on a screen starting at x 1920, a window at 2000
        // is drawn at 80.
        hole = QRectF(hovered_->frame.translated(-geometry().topLeft()));
        dim.addRoundedRect(hole, 8, 8);
        // With odd-even filling, the area covered by both the screen and the window shape stays
        // undimmed.
        dim.setFillRule(Qt::OddEvenFill);
    }
    p.fillPath(dim, QColor(0, 0, 0, 102));
    if (!hovered_) return;

    QColor tint = Palette::green();
    tint.setAlphaF(0.24);
    QPainterPath inside;
    inside.addRoundedRect(hole, 8, 8);
    p.fillPath(inside, tint);
    p.setPen(QPen(Palette::green(), 3));
    p.setBrush(Qt::NoBrush);
    // The 3-wide stroke is centred on its path, so moving the path out by 1.5 puts its inner edge
    // on the window's frame.
    p.drawRoundedRect(hole.adjusted(-1.5, -1.5, 1.5, 1.5), 9, 9);

    const QFont titleFont = Typeface::sans(12, QFont::Bold);
    const QFont hintFont = Typeface::sans(12, QFont::Medium);
    const QString hint = QStringLiteral("  Click to record");
    const QFontMetricsF tm(titleFont), hm(hintFont);
    const qreal w = tm.horizontalAdvance(hovered_->title) + hm.horizontalAdvance(hint);
    const qreal h = std::max(tm.height(), hm.height());
    // Text width plus 12 of padding on each side, centred on the window: 200 of text gives a box
    // 224 wide. The height of 32 with a radius of 16 makes the ends half circles.
    const QRectF box(hole.center().x() - (w + 24) / 2, hole.center().y() - 16, w + 24, 32);
    QColor plate = Palette::surface100();
    plate.setAlphaF(0.92);
    p.setPen(Qt::NoPen);
    p.setBrush(plate);
    p.drawRoundedRect(box, 16, 16);
    p.setPen(QPen(Palette::hairlineStrong(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
    // drawText places the baseline, not the top. With a centre at y 100, a height of 16 and an
    // ascent of 12, the baseline is 104.
    const qreal baseline = box.center().y() - h / 2 + tm.ascent();
    p.setFont(titleFont);
    p.setPen(Palette::ink());
    p.drawText(QPointF(box.left() + 12, baseline), hovered_->title);
    p.setFont(hintFont);
    p.setPen(Palette::ink2());
    p.drawText(QPointF(box.left() + 12 + tm.horizontalAdvance(hovered_->title), baseline), hint);
}

}  // namespace pelmar
