#include "shell/SettingsWindow.h"

#include "shell/DockPresence.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace pelmar {

namespace {

// Ctrl+W with no other modifier (the keypad flag included).
bool isCloseKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_W && event->modifiers() == Qt::ControlModifier;
}

}  // namespace

SettingsWindow::SettingsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // Keys reach the window when no child took them, so a focused control
    // that wants Escape or Ctrl+W (the shortcut recorder) keeps them.
    if (event->key() == Qt::Key_Escape && !(event->modifiers() & ~Qt::KeypadModifier)) {
        close();
        return;
    }
    if (isCloseKey(event)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit willClose();
}

SettingsWindowDelegate& SettingsWindowDelegate::shared() {
    static SettingsWindowDelegate* delegate = new SettingsWindowDelegate();
    return *delegate;
}

void SettingsWindowDelegate::attach(SettingsWindow* window) {
    connect(window, &SettingsWindow::willClose, this, &SettingsWindowDelegate::windowWillClose,
            Qt::UniqueConnection);
}

void SettingsWindowDelegate::windowWillClose() { DockPresence::release(); }

}  // namespace pelmar
