#include "design/PanelWindow.h"

#include "platform/CaptureExclusion.h"
#include "platform/Compositor.h"
#include "platform/WindowHints.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QWidget>

namespace pelmar {

namespace {

constexpr const char* levelProperty = "pelmarWindowLevel";
constexpr const char* radiusProperty = "pelmarCornerRadius";

// Back to front; only shown windows.
QList<QPointer<QWidget>>& stack() {
    static QList<QPointer<QWidget>> list;
    return list;
}

void prune() {
    stack().removeIf([](const QPointer<QWidget>& w) { return !w || !w->isVisible(); });
}

// A modal alert that opens behind a panel blocks it unseen: the panel then
// ignores every click. Dialogs go over the panels instead, above ordinary
// windows as the panels are; those given a level of their own (over live
// annotation) keep it.
class DialogsOverPanels final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->isWindow()) return false;
        const int level = PanelWindow::level(dialog);
        if (level != 0 && level != WindowLevel::alert) return false;
        PanelWindow::setLevel(dialog, WindowLevel::alert);
        // Before the window is mapped, as the window manager reads it then.
        WindowHints::setAbove(dialog->winId());
        QPointer<QDialog> shown(dialog);
        QTimer::singleShot(0, dialog, [shown] {
            if (shown && shown->isVisible()) PanelWindow::orderFront(shown);
        });
        return false;
    }
};

}  // namespace

PanelWindow::PanelWindow(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
}

PanelWindow::~PanelWindow() { unregisterNative(); }

void PanelWindow::setUp(QWidget* window, int level, Kind kind) {
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus;
    flags |= kind == Kind::tooltip ? Qt::ToolTip | Qt::WindowTransparentForInput : Qt::Tool;
    window->setWindowFlags(flags);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_NoSystemBackground);
    window->setFocusPolicy(Qt::NoFocus);
    setLevel(window, level);
    if (!window->findChild<PanelWindow*>(QString(), Qt::FindDirectChildrenOnly))
        new PanelWindow(window);
    static const bool dialogsFollow = [] {
        qApp->installEventFilter(new DialogsOverPanels(qApp));
        return true;
    }();
    (void)dialogsFollow;
}

int PanelWindow::level(const QWidget* window) {
    const QVariant value = window->property(levelProperty);
    return value.isValid() ? value.toInt() : 0;
}

void PanelWindow::setLevel(QWidget* window, int level) {
    window->setProperty(levelProperty, level);
    // Live annotation's overlays bypass the window manager, and no managed
    // window can be stacked over such a window: what stands above them
    // bypasses it too (set while hidden; a shown window keeps its kind).
    if (level > WindowLevel::overlay && !(window->windowFlags() & Qt::X11BypassWindowManagerHint) &&
        !window->isVisible())
        window->setWindowFlag(Qt::X11BypassWindowManagerHint);
}

void PanelWindow::setCornerRadius(QWidget* window, qreal radius) {
    window->setProperty(radiusProperty, radius);
    if (auto* self = window->findChild<PanelWindow*>(QString(), Qt::FindDirectChildrenOnly))
        self->updateShape();
}

void PanelWindow::updateShape() {
    const qreal radius = window_->property(radiusProperty).toReal();
    if (compositor_ || radius <= 0 || QGuiApplication::platformName() != QLatin1String("xcb")) {
        if (!window_->mask().isEmpty())
            window_->clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(window_->rect()), radius, radius);
    window_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void PanelWindow::orderFront(QWidget* window) {
    if (!window->isVisible())
        window->show();
    prune();
    auto& list = stack();
    list.removeIf([window](const QPointer<QWidget>& w) { return w == window; });
    const int own = level(window);
    qsizetype at = 0;
    while (at < list.size() && level(list[at]) <= own)
        ++at;
    list.insert(at, window);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;  // nothing to stack there
    window->raise();
    // Those of higher levels go back over it, in their own order.
    for (qsizetype i = at + 1; i < list.size(); ++i)
        list[i]->raise();
}

QList<QWidget*> PanelWindow::stackingOrder() {
    prune();
    QList<QWidget*> result;
    for (const auto& w : stack())
        result << w.data();
    return result;
}

bool PanelWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // Sent before the window is mapped: the hints are read by the window
        // manager when it maps the window.
        WindowHints::setFloatingPanel(window_->winId());
        registerNative(window_->winId());
        compositor_ = QGuiApplication::platformName() != QLatin1String("xcb") || Compositor::running();
        updateShape();
        break;
    case QEvent::Resize:
        updateShape();
        break;
    case QEvent::Hide:
        unregisterNative();
        break;
    case QEvent::WinIdChange:
        unregisterNative();
        if (window_->isVisible())
            registerNative(window_->winId());
        break;
    default:
        break;
    }
    return false;
}

void PanelWindow::registerNative(quintptr id) {
    if (registered_ == id)
        return;
    unregisterNative();
    registered_ = id;
    CaptureExclusion::add(id);
}

void PanelWindow::unregisterNative() {
    if (registered_)
        CaptureExclusion::remove(registered_);
    registered_ = 0;
}

}  // namespace pelmar
