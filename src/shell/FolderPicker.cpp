/*
 * Opens the library folder through the desktop's file handler and clears the library after a
 * confirmation that names the file count.
 */
#include "shell/FolderPicker.h"

#include "shell/core/CaptureLibrary.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace pelmar {

FolderPicker& FolderPicker::shared() {
    // Held by pointer and not deleted, so no QObject destructor runs during static teardown, when
    // the application object may be gone.
    static FolderPicker* picker = new FolderPicker();
    return *picker;
}

void FolderPicker::openLibrary() {
    const QString folder = QString::fromStdString(Capture::libraryFolder().string());
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// Only a count of one drops the plural: 1 gives "1 file will be moved", 2 gives "2 files will be
// moved".
QString FolderPicker::clearPromptText(int count) {
    return QString::number(count) + QStringLiteral(" file") + (count == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" will be moved to the Trash. This is everything in pelmar's library, and it is the "
                          "only copy of anything you have not saved elsewhere.");
}

void FolderPicker::clearLibrary() {
    const int count = Capture::libraryCount();
    if (count < 1) {
        QApplication::beep();
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("pelmar"), QStringLiteral("Clear all files?"));
    box.setInformativeText(clearPromptText(count));
    QPushButton* move = box.addButton(QStringLiteral("Move to Trash"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(move);
    // Escape counts as Cancel, so clickedButton() differs from move and nothing is cleared.
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() != move)
        return;
    Capture::clearLibrary();
    emit libraryCleared();
}

}  // namespace pelmar
