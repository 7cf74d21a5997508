#include "shell/core/CaptureFailure.h"

#include "platform/core/Folders.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeDatabase>
#include <QMimeType>
#include <cerrno>

namespace pelmar::Capture {

namespace {

// The folder as the user knows it: the home folder written as a tilde.
QString shown(const std::filesystem::path& folder) {
    const QString path = QString::fromStdString(folder.string());
    const QString home = QString::fromStdString(Folders::home().string());
    if (!home.isEmpty() && home != QLatin1String("/") && path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

}  // namespace

Failure writeFailure(int error) {
    switch (error) {
    case ENOTDIR:
    case ENOENT:
    case ELOOP:
    case EACCES:
    case EPERM:
    case EROFS:
    case ENAMETOOLONG:
        return Failure::unwritableLibrary;
    default:
        return Failure::notWritten;
    }
}

QString describe(Failure failure, const std::filesystem::path& folder) {
    switch (failure) {
    case Failure::unwritableLibrary:
        return QStringLiteral("The library folder %1 cannot be written.").arg(shown(folder));
    case Failure::notWritten:
        return QStringLiteral("Could not save the screenshot into the library folder %1.").arg(shown(folder));
    case Failure::tooSmall:
        return QStringLiteral("That selection was too small to capture.");
    case Failure::noDisplay:
        return QStringLiteral("Could not identify the display to capture.");
    case Failure::encode:
        return QStringLiteral("Could not encode the screenshot as PNG.");
    case Failure::noAccess:
        return describe(screenDenial());
    }
    return {};
}

QString describe(ScreenDenial denial) {
    switch (denial) {
    case ScreenDenial::noDisplay:
        return QStringLiteral(
            "pelmar cannot capture the screen: no X display could be opened. Run pelmar in an X11 session "
            "with DISPLAY set, then try again.");
    case ScreenDenial::waylandSession:
        return QStringLiteral(
            "pelmar cannot capture the screen in a Wayland session: other programs' windows would come out "
            "black. Log in to an X11 session, then try again.");
    }
    return {};
}

namespace {

struct Known {
    const char* key;  // a MIME type or a Qt image format
    const char* extension;
};

// Our own names first: the MIME database prefers "jpg" and "tif".
constexpr Known kKnown[] = {
    {"image/png", "png"},   {"png", "png"},    {"image/jpeg", "jpeg"}, {"jpeg", "jpeg"},
    {"jpg", "jpeg"},        {"image/tiff", "tiff"}, {"tiff", "tiff"},  {"tif", "tiff"},
    {"image/gif", "gif"},   {"gif", "gif"},    {"image/heic", "heic"}, {"image/heif", "heic"},
    {"heic", "heic"},       {"heif", "heic"},  {"image/webp", "webp"}, {"webp", "webp"},
    {"image/bmp", "bmp"},   {"bmp", "bmp"},    {"image/avif", "avif"}, {"image/jxl", "jxl"},
};

std::optional<QString> known(const QString& key) {
    for (const Known& k : kKnown)
        if (key == QLatin1String(k.key)) return QString::fromLatin1(k.extension);
    return std::nullopt;
}

bool isImageType(const QMimeType& type) {
    if (type.name().startsWith(QLatin1String("image/"))) return true;
    for (const QString& ancestor : type.allAncestors())
        if (ancestor.startsWith(QLatin1String("image/"))) return true;
    return false;
}

}  // namespace

std::optional<QString> imageExtension(const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;

    // The content sniffing of the MIME database decodes nothing and knows
    // formats (HEIC among them) that no installed image plugin reads.
    const QMimeType type = QMimeDatabase().mimeTypeForData(data);
    if (type.isValid() && !type.isDefault() && isImageType(type)) {
        if (auto extension = known(type.name())) return extension;
        for (const QString& alias : type.aliases())
            if (auto extension = known(alias)) return extension;
        const QString suffix = type.preferredSuffix();
        if (!suffix.isEmpty()) return suffix;
        return std::nullopt;
    }

    // Second opinion from the image plugins, trusted only for formats with a
    // real signature (some plugins, TGA's among them, accept almost any bytes).
    QByteArray copy = data;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (format.isEmpty()) return std::nullopt;
    return known(QString::fromLatin1(format.toLower()));
}

}  // namespace pelmar::Capture
