/*
 * Turns the raw bytes of a drop into links, file paths and text. The readers here work from
 * data(), and plainString() also from types(), so they serve a source in memory and one over
 * QMimeData alike. In a URI list, local files go to the file methods and other entries count as
 * links. text() takes a link before plain text.
 */
#include "shelf/core/DropPasteboard.h"

#include <QMimeData>
#include <QStringDecoder>

namespace pelmar {

namespace {

// Mozilla writes its URL type in UTF-16; other sources write UTF-8.
QString decodeMozUrl(const QByteArray& bytes) {
    // Without a byte order mark, a zero second byte tells UTF-16: "h" is 68 00 in little-endian
    // order. The size test also keeps at(1) in range.
    const bool utf16 = bytes.size() >= 2 && bytes.size() % 2 == 0 &&
                       (bytes.startsWith("\xff\xfe") || bytes.startsWith("\xfe\xff") || bytes.at(1) == '\0');
    if (!utf16) return QString::fromUtf8(bytes);
    auto decode = QStringDecoder(bytes.startsWith("\xfe\xff") ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE,
                                 QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decode(bytes);
    // ConvertInitialBom keeps the mark in the decoded text, where it would become the URL's first
    // character.
    if (text.startsWith(QChar(0xfeff))) text.remove(0, 1);
    return text;
}

}  // namespace

const QStringList& DropPasteboard::stringTypes() {
    static const QStringList types{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
                                   QStringLiteral("text/plain")};
    return types;
}

namespace {

// Each entry of a URI list in order, until `visit` answers false.
void visitUris(const QByteArray& bytes, const std::function<bool(const QUrl&)>& visit) {
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        // trimmed() also drops the carriage return of a CRLF line end. The raw view borrows from
        // bytes, which outlives the loop.
        const QByteArray line = QByteArray::fromRawData(bytes.constData() + start, end - start).trimmed();
        // Moved on before the checks below, or a skipped line would be read again forever.
        start = end + 1;
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && !visit(url)) return;
    }
}

bool isLocalFile(const QUrl& url) {
    return url.scheme().compare(u"file", Qt::CaseInsensitive) == 0 &&
           (url.host().isEmpty() || url.host().compare(u"localhost", Qt::CaseInsensitive) == 0);
}

}  // namespace

std::vector<QUrl> DropPasteboard::uriList() const {
    std::vector<QUrl> urls;
    if (const std::optional<QByteArray> bytes = data(uriListType))
        visitUris(*bytes, [&](const QUrl& url) {
            urls.push_back(url);
            return true;
        });
    return urls;
}

void DropPasteboard::visitFileURLs(const std::function<bool(std::filesystem::path)>& visit) const {
    const std::optional<QByteArray> bytes = data(uriListType);
    if (!bytes) return;
    visitUris(*bytes, [&](const QUrl& url) {
        if (!isLocalFile(url)) return true;
        const QString path = url.path(QUrl::FullyDecoded);
        // A NUL byte ("%00") would end the name early at the system call and
        // name another file.
        if (!path.startsWith(u'/') || path.contains(QChar(0))) return true;
        // The visitor's false ends the walk; the entries skipped above answer true to go on.
        return visit(std::filesystem::path(path.toStdString()));
    });
}

std::vector<std::filesystem::path> DropPasteboard::fileURLs() const {
    std::vector<std::filesystem::path> files;
    visitFileURLs([&](std::filesystem::path file) {
        files.push_back(std::move(file));
        return true;
    });
    return files;
}

std::optional<QString> DropPasteboard::urlString() const {
    for (const QUrl& url : uriList())
        if (!isLocalFile(url)) return url.toString(QUrl::FullyEncoded);
    if (const std::optional<QByteArray> moz = data(mozUrlType)) {
        // The URL is the first line; the title follows after a line feed,
        // or after a lone carriage return from some sources.
        const QString text = decodeMozUrl(*moz);
        qsizetype end = 0;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') ++end;
        const QString first = text.left(end).trimmed();
        if (!first.isEmpty()) return first;
    }
    return std::nullopt;
}

std::optional<QString> DropPasteboard::plainString() const {
    const QStringList offered = types();
    // The order of stringTypes() decides, not the source's. A type offered without data passes to
    // the next, while empty data gives an empty string.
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
    // Putting a type again replaces its bytes and keeps its place in the list.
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
    // QMimeData gives an empty array for a missing type, so hasFormat() is what tells missing from
    // empty.
    if (!mime_ || !mime_->hasFormat(type)) return std::nullopt;
    return mime_->data(type);
}

}  // namespace pelmar
