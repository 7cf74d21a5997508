#pragma once

#include <QObject>
#include <QPointer>

class QTimer;

namespace pelmar {

// What the program may use on this desktop, as the first-run window shows
// it: screen capture (the X display opens and the session is not Wayland)
// and synthetic input for scrolling capture (XTest). X11 asks the user
// nothing, so "granting" only looks again. While watched, the state is read
// once a second, so a change of session shows by itself. Main thread.
class PermissionState : public QObject {
    Q_OBJECT
public:
    // Reads both now; nothing asked yet, no watch.
    explicit PermissionState(QObject* parent = nullptr);
    ~PermissionState() override;

    bool screen() const { return screen_; }
    bool accessibility() const { return accessibility_; }
    // The screen card's button was pressed at least once; never goes back.
    bool askedScreen() const { return askedScreen_; }

    // Starts the once-a-second look (a running one is replaced, so there is
    // only ever one), and stops it.
    void watch();
    void stopWatching();
    bool isWatching() const;

    // The screen card's button: looks again and remembers the ask. Nothing
    // opens: there is no prompt and no settings pane on X11.
    void grantScreen();
    // The accessibility card's button: looks again.
    void grantAccessibility();

    static constexpr int pollMs = 1000;

signals:
    // Each only on a real change.
    void screenChanged(bool granted);
    void accessibilityChanged(bool granted);
    void askedScreenChanged();

private:
    void refresh();

    bool screen_;
    bool accessibility_;
    bool askedScreen_ = false;
    QPointer<QTimer> timer_;
};

}  // namespace pelmar
