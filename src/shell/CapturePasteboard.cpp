#include "shell/CapturePasteboard.h"

#include "platform/core/Modules.h"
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

}  // namespace

int copyToPasteboard(const std::vector<std::filesystem::path>& files, QClipboard* clipboard) {
    if (files.empty() || !clipboard) return 0;

    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    QByteArray gnome = "copy";
    for (const auto& file : files) {
        urls.append(fileUrl(file));
        gnome += '\n';
        gnome += urls.back().toEncoded();
    }
    data->setUrls(urls);  // text/uri-list
    // File managers of the GNOME family (Nautilus, Nemo, Caja) paste from this.
    data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);

    if (files.size() == 1) {
        const QString type = imageType(files.front());
        if (!type.isEmpty())
            if (auto bytes = readBytes(files.front())) data->setData(type, *bytes);
    }

    clipboard->setMimeData(data.release(), QClipboard::Clipboard);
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
