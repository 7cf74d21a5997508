/*
 * Builds the sentence for a failure from its kind, the last part of its path and the detail; the
 * full stop is added here, so a detail comes without one.
 */
#include "recording-model/core/RecordingError.h"

#include <QFile>
#include <system_error>

namespace pelmar {

QString RecordingError::description() const {
    QString name = QFile::decodeName(path.filename().c_str());
    // A folder path given with a trailing slash still has a name.
    if (name.isEmpty()) name = QFile::decodeName(path.parent_path().filename().c_str());
    switch (kind) {
    case Kind::notAProject: return name + QStringLiteral(" is not a pelmar recording.");
    case Kind::notATrack: return name + u' ' + detail + u'.';
    case Kind::missingVideo: return name + QStringLiteral(" has no screen video, so there is nothing to edit.");
    case Kind::unreadable: return name + QStringLiteral(" could not be read: ") + detail + u'.';
    case Kind::damaged:
        // An empty path leaves no name even after the second try, and the sentence then needs
        // another subject: "The recording data is damaged: ...".
        return (name.isEmpty() ? QStringLiteral("The recording data") : name) + QStringLiteral(" is damaged: ") +
               detail + u'.';
    case Kind::notEncodable:
    case Kind::unwritable:
        return (name.isEmpty() ? QStringLiteral("The recording data") : name) +
               QStringLiteral(" could not be written: ") + detail + u'.';
    case Kind::noFolder: return name + QStringLiteral(" could not be created: ") + detail + u'.';
    case Kind::notMoved: return name + QStringLiteral(" could not be moved: ") + detail + u'.';
    }
    return name;
}

// The message comes in the system's narrow encoding, hence fromLocal8Bit and not fromUtf8.
QString RecordingError::reason(int error) { return QString::fromLocal8Bit(std::generic_category().message(error)); }

}  // namespace pelmar
