/*
 * Sets up a caller-made file dialog for saving, shows it without blocking, and passes the outcome
 * to a callback when it finishes.
 */
#include "design/SaveDialog.h"

#include <QFileDialog>

namespace pelmar {

void showSaveDialog(QFileDialog* dialog, const QString& nameFilter, const QString& suffix, const QString& name,
                    std::function<void(std::optional<std::filesystem::path>)> answer) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(nameFilter);
    dialog->setDefaultSuffix(suffix);
    dialog->selectFile(name);
    // show() returns at once, so the lambda keeps `answer` until the dialog finishes. Cancelling
    // arrives here too and gives nullopt, so the caller hears of either outcome.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            answer(std::filesystem::path(files.front().toStdString()));
        else
            answer(std::nullopt);
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace pelmar
