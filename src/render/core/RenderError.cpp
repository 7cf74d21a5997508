/*
 * Turns a render failure into one English sentence, appending the stored detail only for writer
 * and reader errors.
 */
#include "render/core/RenderError.h"

namespace pelmar {

QString RenderError::description() const {
    switch (kind) {
    case Kind::writer: return QStringLiteral("Writing the export failed: ") + detail;
    case Kind::reader: return QStringLiteral("Reading the recording failed: ") + detail;
    case Kind::noVideoTrack: return QStringLiteral("The recording has no video track.");
    case Kind::nothingToExport: return QStringLiteral("Every part of the recording is cut out.");
    case Kind::missingFrame: return QStringLiteral("A source frame was not available.");
    case Kind::tooLong: return QStringLiteral("The edited video would be longer than 24 hours.");
    }
    // Reached only by a value outside the enumerators; having no default case lets compilers warn
    // about an unhandled kind.
    return {};
}

}  // namespace pelmar
