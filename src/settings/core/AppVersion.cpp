/*
 * Turns the build's settings into the texts the settings window shows, with a fallback for a
 * missing version.
 */
#include "settings/core/AppVersion.h"

#include "BuildSettings.h"
#include "PelmarVersion.h"

namespace pelmar::Settings {

QString appVersion(const QString& buildVersion) {
    // Trimmed first, so a version of spaces alone also becomes "dev", and " 1.2 " becomes "1.2".
    const QString version = buildVersion.trimmed();
    return version.isEmpty() ? QStringLiteral("dev") : version;
}

QString appVersion() {
    static const QString version = appVersion(QString::fromUtf8(kVersion));
    return version;
}

Feedback feedback() {
    return {QString::fromUtf8(PELMAR_BUILD_FEEDBACK_URL).trimmed(), QString::fromUtf8(PELMAR_BUILD_FEEDBACK_CAPTION),
            QString::fromUtf8(PELMAR_BUILD_FEEDBACK_BUTTON)};
}

}  // namespace pelmar::Settings
