/*
 * Counts claims in one process-wide integer and brings windows to the front with up to three
 * attempts spread over the event loop.
 */
#include "shell/DockPresence.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace pelmar::DockPresence {

namespace {

int claimCount = 0;

void bringForward(QWidget* window) {
    // Clears only the minimised bit, so a maximised or full-screen window comes back in that
    // state.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

bool needsAnotherTry(QWidget* window) {
    return !window->isActiveWindow() || QApplication::applicationState() != Qt::ApplicationActive;
}

}  // namespace

void claim() { ++claimCount; }

// The clamp keeps an unmatched release from cancelling out a later claim.
void release() { claimCount = std::max(0, claimCount - 1); }

int claims() { return claimCount; }

Policy policy() { return claimCount > 0 ? Policy::regular : Policy::accessory; }

void present(QWidget* window) {
    if (!window)
        return;
    bringForward(window);
    // Window managers may hold the focus back from a window that was just
    // mapped; ask again once it is on screen.
    QPointer<QWidget> guarded(window);
    QTimer::singleShot(0, window, [guarded] {
        if (!guarded)
            return;
        if (needsAnotherTry(guarded))
            bringForward(guarded);
        QTimer::singleShot(120, guarded, [guarded] {
            // A window hidden during those 120 ms must stay hidden, and bringForward would show it
            // again.
            if (guarded && guarded->isVisible() && needsAnotherTry(guarded))
                bringForward(guarded);
        });
    });
}

}  // namespace pelmar::DockPresence
