#include "compress/core/TextCompression.h"

#include "compress/core/Dispatch.h"
#include "compress/core/MarkdownMinifier.h"
#include "compress/core/MediaKind.h"
#include "compress/core/Scratch.h"
#include "shell/core/ImageFiles.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <bit>
#include <thread>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace pelmar::Capture {

namespace {

// Text files are read whole; larger ones are left alone.
constexpr qint64 kMaxTextBytes = qint64(256) << 20;
constexpr int kMaxJsonDepth = 512;

std::optional<QByteArray> readBounded(const fs::path& file) {
    const std::expected<FileHandle, FileProblem> handle = openRegular(file);
    struct stat st {};
    if (!handle || ::fstat(handle->get(), &st) != 0 || st.st_size > kMaxTextBytes) return std::nullopt;
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(handle->get(), bytes.data() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // an error, or the file shrank under us
        done += n;
    }
    return bytes;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QRegularExpression pattern(const char* source) {
    return QRegularExpression(QString::fromLatin1(source), QRegularExpression::UseUnicodePropertiesOption);
}

// Stretches of the document whose line breaks between tags render: from the
// '>' of a protected element's start tag to the '<' of its end tag.
std::vector<std::pair<qsizetype, qsizetype>> renderedWhiteSpace(const QString& svg) {
    static const QRegularExpression tag = pattern("<(/?)([A-Za-z_][\\w:.-]*)([^>]*)>");
    static const QRegularExpression preserve = pattern("\\bxml:space\\s*=\\s*([\"'])preserve\\1");
    struct Open {
        QString name;
        qsizetype contentStart;
        bool protects;
    };
    std::vector<Open> stack;
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    for (auto it = tag.globalMatch(svg); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(2);
        if (m.capturedLength(1) == 0) {
            if (m.captured(3).endsWith(u'/')) continue;  // empty element
            const QString local = name.section(u':', -1);
            const bool protects = local == u"text" || local == u"tspan" || local == u"textPath" ||
                                  local == u"foreignObject" || preserve.match(m.captured(3)).hasMatch();
            const bool inside = std::any_of(stack.cbegin(), stack.cend(), [](const Open& o) { return o.protects; });
            stack.push_back({name, m.capturedEnd(0) - 1, protects && !inside});
        } else {
            // Up to the element it closes; stray end tags close nothing.
            const auto open = std::find_if(stack.crbegin(), stack.crend(), [&](const Open& o) { return o.name == name; });
            if (open == stack.crend()) continue;
            const auto keep = std::prev(open.base());
            if (keep->protects) spans.emplace_back(keep->contentStart, m.capturedStart(0));
            stack.erase(keep, stack.end());
        }
    }
    // An element left open protects to the end.
    for (const Open& o : stack)
        if (o.protects) spans.emplace_back(o.contentStart, svg.size());
    std::sort(spans.begin(), spans.end());
    return spans;
}

QString joinedTags(const QString& svg) {
    static const QRegularExpression between = pattern(">\\s*\\n\\s*<");
    const auto spans = renderedWhiteSpace(svg);
    QString out;
    out.reserve(svg.size());
    qsizetype copied = 0;
    std::size_t span = 0;
    for (auto it = between.globalMatch(svg); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype from = m.capturedStart(0), to = m.capturedEnd(0) - 1;
        while (span < spans.size() && spans[span].second < to) ++span;
        if (span < spans.size() && spans[span].first <= from) continue;
        out += QStringView(svg).sliced(copied, from - copied);
        out += QLatin1String("><");
        copied = m.capturedEnd(0);
    }
    out += QStringView(svg).sliced(copied);
    return out;
}

// The bytes without white space outside strings, plus a line feed; nothing
// when they nest deeper than 512 (trees that deep exhaust recursive readers).
std::optional<QByteArray> withoutWhiteSpace(const QByteArray& bytes) {
    QByteArray out(bytes.size() + 1, Qt::Uninitialized);
    char* w = out.data();
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : bytes) {
        if (inString) {
            *w++ = c;
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            *w++ = c;
            if (c == '"') inString = true;
            else if ((c == '[' || c == '{') && ++depth > kMaxJsonDepth) return std::nullopt;
            else if (c == ']' || c == '}') --depth;
        }
    }
    *w++ = '\n';
    out.truncate(w - out.data());
    return out;
}

// What the JSON parser reports of a text, in order: two texts with the same
// reports parse to equal values.
class JsonValues {
public:
    using json = nlohmann::json;

    // Nothing when the text is not one JSON value (a bare string, number,
    // true, false or null is one).
    static std::optional<JsonValues> of(const QByteArray& bytes) {
        JsonValues values;
        if (!json::sax_parse(bytes.cbegin(), bytes.cend(), &values)) return std::nullopt;
        return values;
    }
    bool operator==(const JsonValues&) const = default;

    bool null() { return add(kNull); }
    bool boolean(bool value) { return add(value ? kTrue : kFalse); }
    bool number_integer(json::number_integer_t value) { return add(kInteger, std::uint64_t(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return add(kUnsigned, value); }
    bool number_float(json::number_float_t value, const json::string_t&) {
        return add(kFloat, std::bit_cast<std::uint64_t>(value));
    }
    bool string(json::string_t& value) { return text(kString, value); }
    bool binary(json::binary_t&) { return false; }
    bool key(json::string_t& value) { return text(kKey, value); }
    bool start_object(std::size_t) { return add(kObject); }
    bool end_object() { return add(kEnd); }
    bool start_array(std::size_t) { return add(kArray); }
    bool end_array() { return add(kEnd); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum Tag : std::uint64_t { kNull, kTrue, kFalse, kInteger, kUnsigned, kFloat, kString, kKey, kObject, kArray, kEnd };

    bool add(Tag tag) {
        events_.push_back(tag);
        return true;
    }
    bool add(Tag tag, std::uint64_t value) {
        events_.push_back(tag);
        events_.push_back(value);
        return true;
    }
    bool text(Tag tag, const std::string& value) {
        events_.push_back(tag | (std::uint64_t(value.size()) << 8));
        texts_ += value;
        return true;
    }

    std::vector<std::uint64_t> events_;
    std::string texts_;
};

// The minified bytes written as <stem>-compressed.<ext> when at most 99 % of the source.
std::optional<CompressionResult> keepText(const fs::path& file, const QByteArray& source, const QByteArray& minified) {
    if (double(minified.size()) > 0.99 * double(source.size())) return std::nullopt;
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    const std::optional<fs::path> out = scratchFile(file.stem().string() + "-compressed", ext);
    if (!out) return std::nullopt;
    if (!writeScratch(*out, minified)) {
        discard(*out);
        return std::nullopt;
    }
    return CompressionResult{*out, source.size(), minified.size()};
}

}  // namespace

QString minifiedSVG(const QString& svg) {
    static const QRegularExpression replacements[] = {
        pattern("<!--[\\s\\S]*?-->"),
        pattern("<metadata[\\s\\S]*?</metadata>"),
        pattern("<(sodipodi|inkscape):[^>]*/>"),
        pattern("<(sodipodi|inkscape):[\\w-]+[^>]*>[\\s\\S]*?</(sodipodi|inkscape):[\\w-]+>"),
    };
    QString text = svg;
    for (const QRegularExpression& r : replacements) text.remove(r);
    return joinedTags(text);
}

std::optional<CompressionResult> compressSVG(const fs::path& file) {
    const std::optional<QByteArray> bytes = readBounded(file);
    if (!bytes) return std::nullopt;
    const std::optional<QString> text = strictUtf8(*bytes);
    if (!text) return std::nullopt;
    const QByteArray minified = minifiedSVG(*text).trimmed().toUtf8();
    const std::optional<fs::path> out = scratchFile(file.stem().string() + "-compressed", "svg");
    if (!out) return std::nullopt;
    if (!writeScratch(*out, minified)) {
        discard(*out);
        return std::nullopt;
    }
    std::optional<CompressionResult> kept = keepIfSmaller(*out, file);
    if (!kept) discard(*out);  // its folder too
    return kept;
}

std::optional<QByteArray> minifyJSON(const QByteArray& bytes) {
    if (bytes.startsWith("\xef\xbb\xbf")) return std::nullopt;
    // The source is parsed beside the minifying and the parse of its result.
    std::optional<JsonValues> source;
    std::jthread parser([&source, &bytes] {
        try {
            source = JsonValues::of(bytes);
        } catch (...) {
            source.reset();  // bad_alloc
        }
    });
    std::optional<QByteArray> out = withoutWhiteSpace(bytes);
    const std::optional<JsonValues> back = out ? JsonValues::of(*out) : std::nullopt;
    parser.join();
    if (!source || !back || *back != *source) return std::nullopt;
    return out;
}

QString trimLines(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        const bool cr = line.endsWith(u'\r');
        if (cr) line.chop(1);
        qsizetype end = line.size();
        while (end > 0 && (line[end - 1] == u' ' || line[end - 1] == u'\t')) --end;
        line.truncate(end);
        if (cr) line += u'\r';
    }
    return lines.join(u'\n');
}

std::optional<CompressionResult> compressText(const fs::path& file) {
    const std::optional<QByteArray> bytes = readBounded(file);
    if (!bytes) return std::nullopt;
    const std::string ext = lowerExtension(file);
    // The JSON parser accepts only valid UTF-8; other text is decoded first.
    const std::optional<QString> text = ext == "json" ? QString() : strictUtf8(*bytes);
    if (!text) return std::nullopt;
    std::optional<QByteArray> minified;
    if (ext == "json") {
        minified = minifyJSON(*bytes);
    } else if (ext == "txt") {
        minified = trimLines(*text).toUtf8();
    } else if (const std::optional<QString> markdown = verifiedMarkdown(*text)) {
        minified = markdown->toUtf8();
    }
    if (!minified) return std::nullopt;
    return keepText(file, *bytes, *minified);
}

}  // namespace pelmar::Capture
