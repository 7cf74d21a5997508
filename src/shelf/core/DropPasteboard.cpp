#include "shelf/core/DropPasteboard.h"

#include <QMimeData>
#include <QStringDecoder>

namespace pelmar {

namespace {

// Mozilla writes its URL type in UTF-16; other sources write UTF-8.
QString decodeMozUrl(const QByteArray& bytes) {
    const bool utf16 = bytes.size() >= 2 && bytes.size() % 2 == 0 &&
                       (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff") || bytes.at(1) == '\0');
    if (!utf16) return QString::fromUtf8(bytes);
    auto decode = QStringDecoder(bytes.startsWith("\xfe\xff") ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE,
                                 QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decode(bytes);
    if (text.startsWith(QChar(0xfeff))) text.remove(0, 1);
    return text;
}

}  // namespace

const QStringList& DropPasteboard::stringTypes() {
    static const QStringList types{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
                                   QStringLiteral("text/plain")};
    return types;
}

std::vector<QUrl> DropPasteboard::uriList() const {
    std::vector<QUrl> urls;
    const std::optional<QByteArray> bytes = data(uriListType);
    if (!bytes) return urls;
    for (const QByteArray& raw : bytes->split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid()) urls.push_back(url);
    }
    return urls;
}

namespace {

bool isLocalFile(const QUrl& url) {
    return url.scheme().compare(u"file", Qt::CaseInsensitive) == 0 &&
           (url.host().isEmpty() || url.host().compare(u"localhost", Qt::CaseInsensitive) == 0);
}

}  // namespace

std::vector<std::filesystem::path> DropPasteboard::fileURLs() const {
    std::vector<std::filesystem::path> files;
    for (const QUrl& url : uriList()) {
        if (!isLocalFile(url)) continue;
        const QString path = url.path(QUrl::FullyDecoded);
        if (!path.startsWith(u'/')) continue;
        files.emplace_back(path.toStdString());
    }
    return files;
}

std::optional<QString> DropPasteboard::urlString() const {
    for (const QUrl& url : uriList())
        if (!isLocalFile(url)) return url.toString(QUrl::FullyEncoded);
    if (const std::optional<QByteArray> moz = data(mozUrlType)) {
        const QString first = decodeMozUrl(*moz).section(u'\n', 0, 0).trimmed();
        if (!first.isEmpty()) return first;
    }
    return std::nullopt;
}

std::optional<QString> DropPasteboard::plainString() const {
    const QStringList offered = types();
    for (const QString& type : stringTypes()) {
        if (!offered.contains(type)) continue;
        if (const std::optional<QByteArray> bytes = data(type)) return QString::fromUtf8(*bytes);
    }
    return std::nullopt;
}

std::optional<QString> DropPasteboard::text() const {
    if (std::optional<QString> url = urlString()) return url;
    return plainString();
}

std::optional<QByteArray> MemoryPasteboard::data(const QString& type) const {
    const auto it = data_.find(type);
    if (it == data_.end() || !types_.contains(type)) return std::nullopt;
    return it->second;
}

void MemoryPasteboard::put(const QString& type, const QByteArray& bytes) {
    if (!types_.contains(type)) types_.append(type);
    data_[type] = bytes;
}

void MemoryPasteboard::clear() {
    types_.clear();
    data_.clear();
    promises_.clear();
}

QStringList MimePasteboard::types() const { return mime_ ? mime_->formats() : QStringList(); }

std::optional<QByteArray> MimePasteboard::data(const QString& type) const {
    if (!mime_ || !mime_->hasFormat(type)) return std::nullopt;
    return mime_->data(type);
}

}  // namespace pelmar
