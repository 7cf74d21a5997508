#pragma once

#include <QList>
#include <QObject>
#include <QtGlobal>

class QWidget;

namespace pelmar {

// Window levels: how our panels stack among themselves (higher is in front).
namespace WindowLevel {
inline constexpr int floating = 3;         // floating panels
inline constexpr int alert = 8;            // our dialogs and alerts, over our panels
inline constexpr int status = 25;          // toasts, tooltips
inline constexpr int overlay = 1000;       // live-annotation overlays
inline constexpr int overlayToolbar = 1001;  // its toolbar, and toasts while it runs
inline constexpr int overlayChooser = 1002;  // the toolbar's download chooser
inline constexpr int overlayAlert = 1003;    // an alert raised over all of them
}  // namespace WindowLevel

// The window behaviour every floating panel shares, for top-level widgets
// that are not FloatingPanels too (tooltips, the shelf): frameless tool
// window that never takes focus, above ordinary windows, on every desktop,
// out of the taskbar and pager, translucent, and left out of our own screen
// captures while it is shown.
class PanelWindow final : public QObject {
    Q_OBJECT
public:
    enum class Kind {
        panel,    // a floating panel the window manager places and stacks
        tooltip,  // takes no input at all; a tooltip window the manager leaves alone
    };

    // Sets the flags and attributes on a top-level widget and follows its
    // show and hide. From the first panel on, every dialog of ours that has
    // no level of its own (alerts, confirmations, file dialogs) is shown at
    // the alert level, so it never opens behind a panel it blocks.
    static void setUp(QWidget* window, int level = WindowLevel::floating, Kind kind = Kind::panel);

    static int level(const QWidget* window);
    // Levels above the live-annotation overlays also make a hidden window
    // bypass the window manager, as the overlays do.
    static void setLevel(QWidget* window, int level);

    // The corner radius of the window's rounded shape. Without a compositing
    // manager translucent corners would show black, so the window is then
    // cut to that shape instead.
    static void setCornerRadius(QWidget* window, qreal radius);

    // Shows the window without activating it and puts it in front of our
    // panels of its level and lower, behind those of higher levels.
    static void orderFront(QWidget* window);

    // Our shown panels, back to front, as orderFront stacked them.
    static QList<QWidget*> stackingOrder();

    ~PanelWindow() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PanelWindow(QWidget* window);
    void registerNative(quintptr id);
    void unregisterNative();
    void updateShape();

    QWidget* window_;
    quintptr registered_ = 0;
    bool compositor_ = true;
};

}  // namespace pelmar
