#pragma once

#include <QString>

namespace pelmar::Settings {

// The program's version as the settings window shows it: the build's project
// version (the tool server's too), or "dev" when the build gave none.
QString appVersion();
// The same rule for a given version text.
QString appVersion(const QString& buildVersion);

// Where the About pane's feedback button leads, the caption beside it and
// the button's title: settings of the build (PELMAR_FEEDBACK_URL,
// PELMAR_FEEDBACK_CAPTION, PELMAR_FEEDBACK_BUTTON), empty by default. An
// empty link leaves the About pane without a feedback row.
struct Feedback {
    QString url;
    QString caption;
    QString button;
};
Feedback feedback();

}  // namespace pelmar::Settings
