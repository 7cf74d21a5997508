#pragma once

#include "shell/SettingsWindow.h"

#include <functional>

namespace pelmar {

// The editor's window: a settings-kind window (Escape and Ctrl+W close it)
// whose closing its controller may refuse. `mayClose` is told whether the
// window manager asked (its close button) rather than the program.
class VideoEditorWindow final : public SettingsWindow {
    Q_OBJECT
public:
    using SettingsWindow::SettingsWindow;

    std::function<bool(bool fromWindowManager)> mayClose;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace pelmar
