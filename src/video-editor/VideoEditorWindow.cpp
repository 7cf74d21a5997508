#include "video-editor/VideoEditorWindow.h"

#include <QCloseEvent>

namespace pelmar {

void VideoEditorWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close arrives as a spontaneous event; close() as another.
    if (mayClose && !mayClose(event->spontaneous())) {
        event->ignore();
        return;
    }
    SettingsWindow::closeEvent(event);
}

}  // namespace pelmar
