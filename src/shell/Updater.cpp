/*
 * Answers an update check with a modal message box pointing to the package manager; it contacts no
 * server.
 */
#include "shell/Updater.h"

#include <QMessageBox>

namespace pelmar::Updater {

QString message() {
    return QStringLiteral(
        "pelmar is updated by your system's package manager. Install updates there, for example with "
        "your distribution's software updater.");
}

void checkForUpdates() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Check for Updates"),
                    QStringLiteral("Updates come through your package manager"), QMessageBox::Ok);
    box.setInformativeText(message());
    // Blocks in a nested event loop until the user closes the box.
    box.exec();
}

}  // namespace pelmar::Updater
