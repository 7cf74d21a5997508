#pragma once

#include "compress/core/ImageCompression.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// What the clipboard optimiser decides from the formats a copy offers, and
// the smaller encoding it puts in the copy's place. Pure: the pasteboard,
// the timer and the toasts are the optimiser's.
namespace pelmar::ClipboardRules {

// The picture formats read, in this order of preference.
inline constexpr const char* png = "image/png";
inline constexpr const char* tiff = "image/tiff";
inline constexpr const char* jpeg = "image/jpeg";

enum class Action {
    nothingToWorkOn,  // files, or no picture in a format that is read
    leaveAlone,       // automatic only: a picture among other representations
    optimise,
};

struct Decision {
    Action action = Action::nothingToWorkOn;
    QString type;  // the format to read, with `optimise`
    bool operator==(const Decision&) const = default;
};

// A file copy: a list of files, possibly with a picture beside it.
bool isFileCopy(const QStringList& types);
// A plain picture copy: every format offered is a picture format (GTK's
// icon aliases "application/ico" and "text/ico" included) or one of the
// selection's meta targets.
bool isPlainImageCopy(const QStringList& types);
// The first of PNG, TIFF and JPEG offered.
std::optional<QString> imageType(const QStringList& types);

// `announceNothing` is the on-demand road: any picture is taken. The
// automatic road takes plain picture copies only.
Decision decide(const QStringList& types, bool announceNothing);

// A gain is an encoding of at most 85 % of the copied bytes.
bool isGain(std::int64_t before, std::int64_t after);

// The smaller encoding of the copied picture `data` (read as `type`), or
// nothing when it cannot be decoded or gains too little. JPEG copies become
// indexed PNGs only when transparent.
std::optional<Capture::EncodedImage> optimised(const QByteArray& data, const QString& type, CompressionLevel level);

// The format that carries an encoding: PNG for "png", else JPEG.
QString typeFor(const Capture::EncodedImage& encoded);

// What is offered beside an optimised JPEG for programs that paste only PNG:
// the JPEG's own picture as a PNG. Empty when it does not decode.
QByteArray pngBeside(const QByteArray& jpeg);

}  // namespace pelmar::ClipboardRules
