#pragma once

#include <QString>
#include <expected>
#include <filesystem>

namespace pelmar {

// Why the login item could not change; `detail` is the system's reason.
struct LoginItemError {
    enum class Kind { writeFailed, removeFailed } kind;
    QString detail;
};
QString loginItemErrorText(const LoginItemError& error);

// Opening the program at login: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/pelmar.desktop.
namespace LoginItem {

// Registers (true) or unregisters (false) the program; a failure shows the
// alert "Could not change the login item" with the reason.
void set(bool enabled);

// The same without the alert. Registering replaces an existing entry.
std::expected<void, LoginItemError> apply(bool enabled, const std::filesystem::path& executable);
bool isEnabled();
std::filesystem::path entryPath();

// The entry's text for `executable`.
QString entryText(const std::filesystem::path& executable);
// One argument quoted for an Exec= line as the Desktop Entry rules require.
QString quoteExecArgument(const QString& argument);

}  // namespace LoginItem

}  // namespace pelmar
