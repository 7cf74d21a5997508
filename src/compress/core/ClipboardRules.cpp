/*
 * Decides from the names of the offered formats whether a copied picture is to be encoded again,
 * and does the encoding. decide rules out file copies, then looks for a readable format, then,
 * unless asked on demand, requires that nothing but pictures is offered. optimised takes the bytes
 * of the chosen format and keeps an encoding only when isGain accepts it; no state is held between
 * calls.
 */
#include "compress/core/ClipboardRules.h"

#include "shell/core/PngEncoder.h"

#include <QImage>
#include <algorithm>

namespace pelmar::ClipboardRules {

namespace {

// What every X selection offers besides its formats, and the private format
// Qt lists for a picture it copied itself.
bool isMetaTarget(const QString& type) {
    static const QStringList meta{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"), QStringLiteral("TIMESTAMP"),
                                  QStringLiteral("SAVE_TARGETS"), QStringLiteral("application/x-qt-image")};
    return meta.contains(type);
}

// GTK offers a picture in every format gdk-pixbuf writes, the icon format
// under all its names, two of them outside image/.
bool isImageFormat(const QString& type) {
    return type.startsWith(u"image/") || type == u"application/ico" || type == u"text/ico";
}

}  // namespace

bool isFileCopy(const QStringList& types) {
    return types.contains(u"text/uri-list") || types.contains(u"x-special/gnome-copied-files");
}

bool isPlainImageCopy(const QStringList& types) {
    // Also true for an empty list or one of meta targets alone; decide calls it only after
    // imageType has found a picture.
    return std::all_of(types.begin(), types.end(),
                       [](const QString& type) { return isImageFormat(type) || isMetaTarget(type); });
}

std::optional<QString> imageType(const QStringList& types) {
    // The order of this loop decides, not the order of the offer: JPEG listed before PNG still
    // gives PNG.
    for (const char* type : {png, tiff, jpeg})
        if (types.contains(QLatin1String(type))) return QString::fromLatin1(type);
    return std::nullopt;
}

Decision decide(const QStringList& types, bool announceNothing) {
    if (isFileCopy(types)) return {};
    const std::optional<QString> type = imageType(types);
    if (!type) return {};
    // A picture offered with "text/html" is left alone on the automatic road but optimised when
    // `announceNothing` is true.
    if (!announceNothing && !isPlainImageCopy(types)) return {Action::leaveAlone, {}};
    return {Action::optimise, *type};
}

bool isGain(std::int64_t before, std::int64_t after) {
    // For 1000 copied bytes, 850 is a gain and 851 is not.
    return before > 0 && static_cast<double>(after) <= 0.85 * static_cast<double>(before);
}

std::optional<Capture::EncodedImage> optimised(const QByteArray& data, const QString& type, CompressionLevel level) {
    if (data.isEmpty()) return std::nullopt;
    const std::optional<QImage> image = Capture::scaledImage(data, level);
    if (!image) return std::nullopt;
    // The qualified name picks the encoder in Capture rather than this function. The last argument
    // is false for JPEG copies only.
    std::optional<Capture::EncodedImage> encoded = Capture::optimised(*image, level, type != QLatin1String(jpeg));
    if (!encoded || !isGain(data.size(), encoded->data.size())) return std::nullopt;
    return encoded;
}

QString typeFor(const Capture::EncodedImage& encoded) {
    return QString::fromLatin1(encoded.ext == "png" ? png : jpeg);
}

// The parameter hides the constant `jpeg` in here. A picture that decodes but cannot be encoded
// gives an empty array too.
QByteArray pngBeside(const QByteArray& jpeg) {
    QImage picture;
    if (!picture.loadFromData(jpeg, "JPEG")) return {};
    return encodePng(picture).value_or(QByteArray());
}

}  // namespace pelmar::ClipboardRules
