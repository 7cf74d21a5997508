#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

class QFileDialog;

namespace pelmar {

// Shows a save dialog the caller made (so it may be a subclass that checks
// the name) as Qt's own widget dialog: it looks the same everywhere, tests can
// drive it, and a subclass's accept() is not bypassed by a desktop's native
// dialog. Deleted once closed; `answer` gets the chosen file, or nothing.
void showSaveDialog(QFileDialog* dialog, const QString& nameFilter, const QString& suffix, const QString& name,
                    std::function<void(std::optional<std::filesystem::path>)> answer);

}  // namespace pelmar
