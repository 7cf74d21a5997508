#include "shell/CapturePasteboard.h"

#include "platform/core/Modules.h"
#include "shell/core/ImageFiles.h"
#include "shell/core/PngEncoder.h"
#include "shell/modules/ocr/OcrModule.h"

#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

#include <memory>
#include <system_error>

namespace pelmar::Capture {

namespace {

// A single image goes on with its bytes too; beyond this size it goes on as a
// file URL only rather than being read into memory.
constexpr qint64 kMaxImageBytes = 256LL * 1024 * 1024;

QUrl fileUrl(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) absolute = file;
    return QUrl::fromLocalFile(QString::fromStdString(absolute.lexically_normal().string()));
}

// The MIME type of an image file, from its extension; empty when the file is
// not an image by name.
QString imageType(const std::filesystem::path& file) {
    static const QMimeDatabase db;
    const QMimeType type =
        db.mimeTypeForFile(QString::fromStdString(file.filename().string()), QMimeDatabase::MatchExtension);
    if (type.name().startsWith(u"image/")) return type.name();
    for (const QString& parent : type.allAncestors())
        if (parent.startsWith(u"image/")) return type.name();
    return {};
}

std::optional<QByteArray> readBytes(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxImageBytes) return std::nullopt;
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

QString unreadable(const std::filesystem::path& file, FileProblem problem) {
    const QString name = QString::fromStdString(file.filename().string());
    switch (problem) {
    case FileProblem::tooLarge: return QStringLiteral("The picture in “%1” is too large to open.").arg(name);
    case FileProblem::notRegular: return QStringLiteral("“%1” is not a file.").arg(name);
    default: return QStringLiteral("The picture in “%1” could not be read.").arg(name);
    }
}

bool startsAsPng(const QByteArray& bytes) { return bytes.startsWith("\x89PNG\r\n\x1a\n"); }

}  // namespace

std::expected<QImage, QString> readPicture(const std::filesystem::path& file) {
    std::expected<QImage, FileProblem> image = readImage(file);
    if (!image) return std::unexpected(unreadable(file, image.error()));
    return *std::move(image);
}

std::expected<QByteArray, QString> pngBytes(const std::filesystem::path& file) {
    if (imageType(file) == u"image/png")
        if (auto bytes = readBytes(file); bytes && startsAsPng(*bytes)) return *std::move(bytes);
    auto image = readPicture(file);
    if (!image) return std::unexpected(image.error());
    auto png = encodePng(*image);
    if (!png) return std::unexpected(unreadable(file, FileProblem::undecodable));
    return *std::move(png);
}

namespace {

// Qt's X11 clipboard lists text/plain (and text/x-moz-url) beside every
// text/uri-list it offers and answers it with the paths. The list of files is
// therefore offered under an alias that Qt does not recognise but that names
// the same X atom: the X connection interns the name only up to its first NUL.
// The data itself is looked up under the real name, which this object answers
// as well, so urls() and hasUrls() work as usual. A program that asks for
// text without looking at the targets (a terminal) gets empty text, where Qt
// would fall back to the paths.
class FilesMimeData final : public QMimeData {
public:
    FilesMimeData(QByteArray uriList, QByteArray gnome, QString imageType, QByteArray imageBytes)
        : uriList_(std::move(uriList)), gnome_(std::move(gnome)), imageType_(std::move(imageType)),
          imageBytes_(std::move(imageBytes)) {}

    QStringList formats() const override {
        QStringList list;
        if (!imageType_.isEmpty())
            list << imageType_;
        list << uriListAlias() << gnomeType();
        return list;
    }

    bool hasFormat(const QString& type) const override {
        return type == uriListType() || formats().contains(type);
    }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (type == uriListType() || type == uriListAlias())
            return uriList_;
        if (type == gnomeType())
            return gnome_;
        if (!imageType_.isEmpty() && type == imageType_)
            return imageBytes_;
        if (type.startsWith(u"text/plain"))
            return QByteArray();
        return {};
    }

private:
    static QString uriListType() { return QStringLiteral("text/uri-list"); }
    static QString uriListAlias() { return uriListType() + QChar(u'\0'); }
    static QString gnomeType() { return QStringLiteral("x-special/gnome-copied-files"); }

    QByteArray uriList_, gnome_;
    QString imageType_;
    QByteArray imageBytes_;
};

}  // namespace

QMimeData* filesMimeData(const std::vector<std::filesystem::path>& files, const QString& imageType,
                         const QByteArray& imageBytes) {
    QByteArray uriList;
    QByteArray gnome = "copy";
    for (const auto& file : files) {
        const QByteArray url = fileUrl(file).toEncoded();
        uriList += url + "\r\n";
        // File managers of the GNOME family (Nautilus, Nemo, Caja) paste from this.
        gnome += '\n' + url;
    }
    return new FilesMimeData(uriList, gnome, imageType, imageBytes);
}

int copyToPasteboard(const std::vector<std::filesystem::path>& files, QClipboard* clipboard) {
    if (files.empty() || !clipboard) return 0;

    QString type;
    QByteArray bytes;
    if (files.size() == 1) {
        type = imageType(files.front());
        if (auto read = type.isEmpty() ? std::nullopt : readBytes(files.front()))
            bytes = *std::move(read);
        else
            type.clear();
    }
    clipboard->setMimeData(filesMimeData(files, type, bytes), QClipboard::Clipboard);
    return static_cast<int>(files.size());
}

std::expected<QString, QString> recognizeText(const QImage& image) {
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return std::unexpected(QStringLiteral("There is no picture to read text from."));
    const auto ocr = module<OcrModule>();
    if (!ocr) return std::unexpected(QStringLiteral("Text recognition is not available: %1.").arg(ocr.error()));
    return (*ocr)->recognizeText(image);
}

}  // namespace pelmar::Capture
