#pragma once

#include "design/FloatingPanel.h"

#include <QTimer>

namespace pelmar {

// What a user sees when the desktop has no system tray (GNOME without an
// extension, a bare X server): the program would otherwise run invisibly. A
// toast-like glass notice at the bottom right of the main screen names the
// capture shortcut and says that starting pelmar again opens the settings
// window; the same words go to standard error. It leaves after a while or
// when clicked.
class NoTrayNotice : public FloatingPanel {
    Q_OBJECT
public:
    // The two lines: a heading and what to do instead of the tray icon. The
    // shortcut is the text of the capture shortcut, empty when none works.
    static QString heading();
    static QString advice(const QString& shortcut);
    // The capture shortcut that works now: the region one, else full screen.
    static QString captureShortcut();

    // Prints the notice on standard error and shows it; nothing while it is
    // already up.
    static void show();
    // The notice while it is up.
    static NoTrayNotice* current();
    // Moves a notice that is up out of `area` (global coordinates), to stand
    // 12 px above it: the corner drop tile never covers its text.
    static void standClearOf(const QRect& area);

    static constexpr int seconds = 12;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    explicit NoTrayNotice(const QString& advice);
    QTimer timer_;
};

}  // namespace pelmar
