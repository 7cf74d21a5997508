/*
 * Gives a host widget a delayed tooltip by filtering events. The pointer entering the host starts
 * a one-shot timer; its timeout runs show(), which builds a fresh panel, places it and extends the
 * filter to the whole application. hide() undoes all of this and also cancels a wait, so the other
 * paths call it first or on their own. The trigger is a child of its host, which is how a second
 * attach finds it. It also filters the host's window, looked up again when the host changes
 * parent.
 */
#include "design/TooltipTrigger.h"

#include "design/FloatingPanel.h"
#include "design/GlassView.h"
#include "design/KeycapView.h"
#include "design/core/Palette.h"
#include "design/PanelWindow.h"
#include "design/core/Typeface.h"
#include "platform/Screens.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace pelmar {

namespace {

// The tooltip's window: glass around the label and the optional key cap. It
// takes no mouse events.
QWidget* buildPanel(const QString& label, const std::optional<QString>& key, int level) {
    auto* panel = new QWidget(nullptr);
    PanelWindow::setUp(panel, level, PanelWindow::Kind::tooltip);
    PanelWindow::setCornerRadius(panel, 8);
    auto* glass = new GlassView(8, GlassMaterial::hudWindow, panel);
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(glass);

    // An empty key counts as no key. With a cap the right margin is 6 instead of 10.
    const bool hasKey = key && !key->isEmpty();
    auto* row = new QHBoxLayout(glass);
    row->setSpacing(8);
    row->setContentsMargins(10, 5, hasKey ? 6 : 10, 5);
    auto* text = new QLabel(label, glass);
    text->setFont(Typeface::sans(12, QFont::Medium));
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, Palette::ink());
    text->setPalette(palette);
    row->addWidget(text);
    if (hasKey)
        row->addWidget(new KeycapView(*key, KeycapView::Size::small, glass), 0, Qt::AlignVCenter);
    // The size must be settled here, since show() computes the position from it before the panel
    // appears.
    panel->resize(panel->sizeHint());
    return panel;
}

// Tries the window's own screen, then the focused window's, then the first in the list; null only
// for an empty list. The result points into `screens`, so the caller keeps that vector alive while
// using it.
const ScreenInfo* screenFor(const std::vector<ScreenInfo>& screens, const QWidget* window) {
    if (screens.empty())
        return nullptr;
    auto byScreen = [&](QScreen* screen) -> const ScreenInfo* {
        for (const auto& info : screens)
            if (screen && info.screen == screen)
                return &info;
        return nullptr;
    };
    // A widget has no window handle until its native window exists; the choice then falls to the
    // focused window.
    if (window && window->windowHandle())
        if (const auto* found = byScreen(window->windowHandle()->screen()))
            return found;
    if (QWindow* focus = QGuiApplication::focusWindow())
        if (const auto* found = byScreen(focus->screen()))
            return found;
    return &screens.front();
}

}  // namespace

TooltipTrigger::TooltipTrigger(QWidget* host) : QObject(host), host_(host) {
    timer_.setSingleShot(true);
    timer_.setInterval(delayMs);
    connect(&timer_, &QTimer::timeout, this, &TooltipTrigger::show);
    host->installEventFilter(this);
    host->setAttribute(Qt::WA_Hover);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive)
            hide();
    });
    watchWindow();
}

// The panel was built without a parent, so nothing else would delete it.
TooltipTrigger::~TooltipTrigger() {
    timer_.stop();
    if (monitoring_)
        qApp->removeEventFilter(this);
    delete panel_.data();
}

TooltipTrigger* TooltipTrigger::of(const QWidget* host) {
    return host ? host->findChild<TooltipTrigger*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

TooltipTrigger* TooltipTrigger::attach(QWidget* host, const QString& label,
                                       const std::optional<QString>& key) {
    if (!host)
        return nullptr;
    TooltipTrigger* trigger = of(host);
    if (!trigger)
        trigger = new TooltipTrigger(host);
    // show() reads these when it builds the panel, so a tooltip already on screen keeps its old
    // texts.
    trigger->label_ = label;
    trigger->key_ = key;
    return trigger;
}

// With a panel of 80 x 30 and an anchor at (100, 500) of 40 x 20, y is 500 - 30 - 6 = 464 and x is
// 120 - 40 = 80. An anchor at y 20 over a visible frame starting at 0 would give -16, so the panel
// goes above, at 40 + 6 = 46.
QPointF TooltipTrigger::placement(const QSizeF& panel, const QRectF& a, const QRectF& v) {
    const qreal w = panel.width(), h = panel.height();
    // Screen space: y grows upwards, a rectangle's y is its bottom edge.
    qreal y = a.top() - h - 6;
    if (y < v.top())
        y = a.bottom() + 6;
    qreal x = a.center().x() - w / 2;
    x = std::max(x, v.left() + 4);
    x = std::min(x, v.right() - w - 4);
    return QPointF(x, y);
}

// Moves the window filter to the host's present window. A host that is its own window already has
// the filter from the constructor, so it is neither installed nor removed here.
void TooltipTrigger::watchWindow() {
    hide();
    QWidget* window = host_->window();
    if (window_ == window)
        return;
    if (window_ && window_ != host_)  // a host that was its own window keeps its filter
        window_->removeEventFilter(this);
    window_ = window;
    if (window_ && window_ != host_)
        window_->installEventFilter(this);
}

bool TooltipTrigger::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == host_) {
        switch (type) {
        case QEvent::Enter:
            hide();
            timer_.start();
            break;
        case QEvent::Leave:
            hide();
            break;
        case QEvent::ParentChange:
            watchWindow();
            break;
        default:
            break;
        }
    }
    // Tested apart from the host branch, not as its alternative: a host that is its own window
    // needs both. `window_` turns null when the window is destroyed, hence the null check.
    if (watched == window_ && watched != nullptr) {
        switch (type) {
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::WindowDeactivate:
            hide();
            break;
        case QEvent::WindowStateChange:
            // This event also reports maximising and restoring, which leave the tooltip up.
            if (window_->isMinimized())
                hide();
            break;
        default:
            break;
        }
    }
    // While the tooltip is shown: any click or key press in the application
    // ends it, and goes on to where it was going.
    if (monitoring_ &&
        ((type == QEvent::MouseButtonPress &&
          static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) ||
         type == QEvent::KeyPress))
        hide();
    return false;
}

void TooltipTrigger::show() {
    // Clears an earlier panel and its application filter first, so one trigger never has two
    // panels up.
    hide();
    QWidget* window = host_->window();
    if (!window || !window->isVisible() || label_.isEmpty())
        return;
    const int hostLevel = PanelWindow::level(window);
    // Raised to at least the status level, and to the host window's level when that is higher, so
    // that the tooltip is not ordered below its own window.
    QWidget* panel = buildPanel(label_, key_, std::max(hostLevel, WindowLevel::status));

    const auto screens = Screens::shared().all();
    const ScreenInfo* screen = screenFor(screens, window);
    const QRectF anchorQt(host_->mapToGlobal(QPointF(0, 0)), QSizeF(host_->size()));
    // With no screen known the anchor itself serves as the visible frame, so placement() still has
    // bounds to work with.
    QRectF visibleQt = screen ? QRectF(screen->availableGeometry) : anchorQt;
    const QRectF anchor = FloatingPanel::toScreenSpace(anchorQt);
    const QRectF visible = FloatingPanel::toScreenSpace(visibleQt);
    const QPointF origin = placement(QSizeF(panel->size()), anchor, visible);
    const QRectF frame = FloatingPanel::fromScreenSpace(QRectF(origin, QSizeF(panel->size())));
    panel->move(frame.topLeft().toPoint());
    PanelWindow::orderFront(panel);
    panel_ = panel;
    qApp->installEventFilter(this);
    monitoring_ = true;
}

// Can be called at any time, shown or not; each part checks its own state.
void TooltipTrigger::hide() {
    timer_.stop();
    if (panel_) {
        panel_->hide();
        // Deferred because hide() can run from within the event filter, while an event is still
        // being delivered.
        panel_->deleteLater();
        panel_ = nullptr;
    }
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
}

}  // namespace pelmar
