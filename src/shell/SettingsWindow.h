#pragma once

#include <QObject>
#include <QWidget>

namespace pelmar {

// The window of settings, onboarding and the video editor: an ordinary
// top-level window that Escape and Ctrl+W (with no other modifier) close.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(QWidget* parent = nullptr);

signals:
    // The window is closing (after the close was accepted).
    void willClose();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// Releases the Dock claim of the settings window when it closes.
class SettingsWindowDelegate : public QObject {
    Q_OBJECT
public:
    static SettingsWindowDelegate& shared();
    // Makes this the delegate of `window`: its closing releases a claim.
    void attach(SettingsWindow* window);

public slots:
    void windowWillClose();
};

}  // namespace pelmar
