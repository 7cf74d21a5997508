#include "compress/core/TextCompression.h"

#include "compress/core/Dispatch.h"
#include "compress/core/MarkdownMinifier.h"
#include "compress/core/MediaKind.h"
#include "compress/core/Scratch.h"
#include "shell/core/ImageFiles.h"

#include <QHash>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <cstring>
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

// Looks at the stop token once every so many steps of a pass, so that a
// long pass ends soon after a stop without paying for the look each step.
class MinifierStop {
public:
    explicit MinifierStop(const std::stop_token& stop) : stop_(stop) {}
    bool operator()() {
        if (--left_ > 0) return false;
        left_ = kStride;
        return stop_.stop_requested();
    }

private:
    static constexpr int kStride = 1 << 14;
    const std::stop_token& stop_;
    int left_ = kStride;
};

// \s and \w as the regular expressions of the SVG rules have them (Unicode).
bool isSvgSpace(QChar c) { return c.isSpace(); }

// The end of the run of word characters and hyphens (`[\w-]*`) from `from`.
qsizetype wordRunEnd(QStringView text, qsizetype from, bool dots = false) {
    qsizetype i = from;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'_' || c == u'-' || (dots && (c == u':' || c == u'.'))) {
            ++i;
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            if (!QChar::isLetterOrNumber(QChar::surrogateToUcs4(c, text[i + 1]))) break;
            i += 2;
        } else if (c.isLetterOrNumber()) {
            ++i;
        } else {
            break;
        }
    }
    return i;
}

// Whether the character before `at` is a word character.
bool wordCharBefore(QStringView text, qsizetype at) {
    if (at >= 2 && text[at - 1].isLowSurrogate() && text[at - 2].isHighSurrogate())
        return wordRunEnd(text, at - 2) >= at;
    return at >= 1 && wordRunEnd(text, at - 1) >= at;
}

// The first '>' at or after a position; the positions asked for only grow,
// so a whole pass reads the text once.
class NextClose {
public:
    explicit NextClose(QStringView text) : text_(text) {}
    qsizetype from(qsizetype at) {
        if (found_ == -2 || (found_ >= 0 && found_ < at)) found_ = text_.indexOf(u'>', at);
        return found_;
    }

private:
    QStringView text_;
    qsizetype found_ = -2;  // -2: not looked for yet; -1: none left
};

// A pass over a text that drops parts of it as it reads: what it keeps is
// moved down over the text itself, never past where the pass reads, so no
// second copy of the text is made.
class Compaction {
public:
    explicit Compaction(QString& text) : text_(text), data_(text.data()) {}
    QStringView view() const { return {data_, text_.size()}; }
    // Keeps what lies from where the last drop ended up to `to`, and drops
    // up to `resume`.
    void keepUpTo(qsizetype to, qsizetype resume) {
        if (copied_ != written_)
            std::memmove(data_ + written_, data_ + copied_, std::size_t(to - copied_) * sizeof(QChar));
        written_ += to - copied_;
        copied_ = resume;
    }
    // Only in place of at least as many characters dropped.
    void put(QLatin1StringView text) {
        for (const char c : text) data_[written_++] = QChar::fromLatin1(c);
    }
    qsizetype copied() const { return copied_; }
    void finish() {
        keepUpTo(text_.size(), text_.size());
        text_.truncate(written_);
    }

private:
    QString& text_;
    QChar* data_;
    qsizetype copied_ = 0;
    qsizetype written_ = 0;
};

// Every stretch from `open` to the first `close` after it, removed; an open
// without a close after it leaves the rest as it is. False when stopped.
bool removeStretches(QString& svg, QStringView open, QStringView close, MinifierStop& stop) {
    Compaction pass(svg);
    const QStringView text = pass.view();
    for (qsizetype at = text.indexOf(open); at >= 0; at = text.indexOf(open, pass.copied())) {
        if (stop()) return false;
        const qsizetype end = text.indexOf(close, at + open.size());
        if (end < 0) break;  // nor can any later one close
        pass.keepUpTo(at, end + close.size());
    }
    pass.finish();
    return true;
}

// The length of "<sodipodi:" or "<inkscape:" at `at` (`slash`: "</…"), or 0.
qsizetype editorPrefix(QStringView text, qsizetype at, bool slash) {
    static constexpr QStringView namespaces[] = {u"sodipodi:", u"inkscape:"};
    const qsizetype start = at + (slash ? 2 : 1);
    if (start > text.size() || text[at] != u'<' || (slash && text[at + 1] != u'/')) return 0;
    const QStringView rest = text.sliced(start);
    for (const QStringView ns : namespaces)
        if (rest.startsWith(ns)) return start - at + ns.size();
    return 0;
}

// The first end tag of an editor element (</(sodipodi|inkscape):[\w-]+>) at
// or after a position; as with NextClose the positions only grow.
class NextEditorEndTag {
public:
    explicit NextEditorEndTag(QStringView text) : text_(text) {}
    qsizetype from(qsizetype from, MinifierStop& stop) {
        if (found_ == -1 || (found_ >= 0 && found_ >= from)) return found_;
        for (qsizetype at = text_.indexOf(u"</", from); at >= 0; at = text_.indexOf(u"</", at + 1)) {
            if (stop()) return found_ = kStopped;
            const qsizetype prefix = editorPrefix(text_, at, true);
            if (!prefix) continue;
            const qsizetype run = wordRunEnd(text_, at + prefix);
            if (run > at + prefix && run < text_.size() && text_[run] == u'>') return found_ = at;
        }
        return found_ = -1;
    }
    static constexpr qsizetype kStopped = -3;

private:
    QStringView text_;
    qsizetype found_ = -2;
};

// The editors' own elements removed: first the empty ones
// (<(sodipodi|inkscape):[^>]*/>), then those with content, from their start
// tag to the first end tag of either namespace after it
// (<(sodipodi|inkscape):[\w-]+[^>]*>[\s\S]*?</(sodipodi|inkscape):[\w-]+>).
// False when stopped.
bool removeEditorElements(QString& svg, bool withContent, MinifierStop& stop) {
    Compaction pass(svg);
    const QStringView text = pass.view();
    NextClose close(text);
    NextEditorEndTag endTag(text);
    for (qsizetype at = text.indexOf(u'<'); at >= 0; at = text.indexOf(u'<', at + 1)) {
        if (stop()) return false;
        const qsizetype prefix = editorPrefix(text, at, false);
        if (!prefix) continue;
        const qsizetype gt = close.from(at + prefix);
        if (gt < 0) break;  // no tag can end any more
        qsizetype end = -1;
        if (!withContent) {
            if (gt - 1 >= at + prefix && text[gt - 1] == u'/') end = gt + 1;
        } else if (wordRunEnd(text, at + prefix) > at + prefix) {
            const qsizetype closing = endTag.from(gt + 1, stop);
            if (closing == NextEditorEndTag::kStopped) return false;
            if (closing < 0) break;  // nor can any later element end
            end = close.from(closing) + 1;
        }
        if (end < 0) continue;
        pass.keepUpTo(at, end);
        at = end - 1;
    }
    pass.finish();
    return true;
}

// Whether a start tag's attributes hold xml:space="preserve" (or with single
// quotes), the attribute name standing as a word of its own.
bool preservesSpace(QStringView attributes) {
    static constexpr QStringView name = u"xml:space";
    for (qsizetype at = attributes.indexOf(name); at >= 0; at = attributes.indexOf(name, at + 1)) {
        if (wordCharBefore(attributes, at)) continue;  // part of a longer word
        qsizetype i = at + name.size();
        while (i < attributes.size() && isSvgSpace(attributes[i])) ++i;
        if (i == attributes.size() || attributes[i] != u'=') continue;
        ++i;
        while (i < attributes.size() && isSvgSpace(attributes[i])) ++i;
        if (i == attributes.size() || (attributes[i] != u'"' && attributes[i] != u'\'')) continue;
        const QChar quote = attributes[i];
        const QStringView value = attributes.sliced(i + 1);
        if (value.startsWith(u"preserve") && value.size() > 8 && value[8] == quote) return true;
    }
    return false;
}

// Stretches of the document whose line breaks between tags render: from the
// '>' of a protected element's start tag to the '<' of its end tag. Tags are
// read as <(/?)([A-Za-z_][\w:.-]*)([^>]*)>; an end tag closes the innermost
// open element of its name with everything opened inside it, and closes
// nothing when none is open. Only the outermost protecting element counts,
// so the open elements are kept as bare name numbers.
std::optional<std::vector<std::pair<qsizetype, qsizetype>>> renderedWhiteSpace(QStringView svg, MinifierStop& stop) {
    QHash<QStringView, int> names;  // a number for each element name
    std::vector<qsizetype> open;     // how many of each name are open
    std::vector<int> stack;          // the open elements' names, innermost last
    qsizetype protector = -1;        // where the protecting element stands in the stack
    qsizetype protectedFrom = 0;
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    NextClose close(svg);
    for (qsizetype at = svg.indexOf(u'<'); at >= 0; at = svg.indexOf(u'<', at + 1)) {
        if (stop()) return std::nullopt;
        const bool endTag = at + 1 < svg.size() && svg[at + 1] == u'/';
        const qsizetype nameStart = at + (endTag ? 2 : 1);
        if (nameStart >= svg.size()) break;
        const QChar first = svg[nameStart];
        if (!(first == u'_' || (first.unicode() < 128 && first.isLetter()))) continue;
        const qsizetype nameEnd = wordRunEnd(svg, nameStart + 1, true);
        const qsizetype gt = close.from(nameEnd);
        if (gt < 0) break;  // no tag can end any more
        const QStringView name = svg.sliced(nameStart, nameEnd - nameStart);
        const QStringView attributes = svg.sliced(nameEnd, gt - nameEnd);
        const qsizetype tagStart = std::exchange(at, gt);
        if (!endTag) {
            if (attributes.endsWith(u'/')) continue;  // an empty element
            auto entry = names.find(name);
            if (entry == names.end()) {
                entry = names.insert(name, int(names.size()));
                open.push_back(0);
            }
            const int id = *entry;
            ++open[std::size_t(id)];
            stack.push_back(id);
            const QStringView local = name.sliced(name.lastIndexOf(u':') + 1);
            if (protector < 0 && (local == u"text" || local == u"tspan" || local == u"textPath" ||
                                  local == u"foreignObject" || preservesSpace(attributes))) {
                protector = qsizetype(stack.size()) - 1;
                protectedFrom = gt;
            }
            continue;
        }
        const auto entry = names.constFind(name);
        if (entry == names.cend() || open[std::size_t(*entry)] == 0) continue;
        for (bool closed = false; !closed;) {
            closed = stack.back() == *entry;
            if (qsizetype(stack.size()) - 1 == protector) {
                if (closed) spans.emplace_back(protectedFrom, tagStart);
                protector = -1;
            }
            --open[std::size_t(stack.back())];
            stack.pop_back();
        }
    }
    // An element left open protects to the end.
    if (protector >= 0) spans.emplace_back(protectedFrom, svg.size());
    return spans;
}

// White space holding a line break between two tags (>\s*\n\s*<) removed,
// outside the stretches where it renders. False when stopped.
bool joinTags(QString& svg, MinifierStop& stop) {
    Compaction pass(svg);
    const QStringView text = pass.view();
    const auto spans = renderedWhiteSpace(text, stop);
    if (!spans) return false;
    std::size_t span = 0;
    for (qsizetype from = text.indexOf(u'>'); from >= 0; from = text.indexOf(u'>', from + 1)) {
        if (stop()) return false;
        qsizetype to = from + 1;
        bool lineBreak = false;
        for (; to < text.size() && isSvgSpace(text[to]); ++to) lineBreak = lineBreak || text[to] == u'\n';
        if (!lineBreak || to == text.size() || text[to] != u'<') {
            from = to - 1;
            continue;
        }
        while (span < spans->size() && (*spans)[span].second < to) ++span;
        if (!(span < spans->size() && (*spans)[span].first <= from)) {
            pass.keepUpTo(from, to + 1);
            pass.put(QLatin1StringView("><"));
        }
        from = to;
    }
    pass.finish();
    return true;
}

// The bytes without white space outside strings, plus a line feed, when they
// are one JSON value (a bare string, number, true, false or null is one)
// nesting at most 512 levels: read once, each token checked as the JSON
// grammar has it and copied as it stands. The result is the source's own
// tokens in their order, so it parses to the same value.
class JsonMinifier {
public:
    JsonMinifier(const QByteArray& source, const std::stop_token& stop)
        : in_(reinterpret_cast<const unsigned char*>(source.constData())),
          end_(in_ + source.size()),
          stop_(stop),
          out_(source.size() + 1, Qt::Uninitialized),
          w_(out_.data()),
          token_(stop) {}

    std::optional<QByteArray> run() {
        if (token_.stop_requested() || !value()) return std::nullopt;
        skipSpace();
        if (in_ != end_ || !stack_.empty() || token_.stop_requested()) return std::nullopt;
        *w_++ = '\n';
        out_.truncate(w_ - out_.data());
        return std::move(out_);
    }

private:
    // A value and, inside containers, everything up to the end of the
    // outermost one: a loop with a stack of its own, not recursion.
    bool value() {
        for (;;) {
            skipSpace();
            if (in_ == end_ || stop_()) return false;
            switch (*in_) {
            case '{':
            case '[':
                if (stack_.size() == kMaxJsonDepth) return false;
                stack_.push_back(char(*in_));
                *w_++ = char(*in_++);
                skipSpace();
                if (in_ != end_ && *in_ == (stack_.back() == '{' ? '}' : ']')) break;  // empty
                if (stack_.back() == '{' && !key()) return false;
                continue;
            case '"':
                if (!string()) return false;
                break;
            case 't': if (!word("true")) return false; break;
            case 'f': if (!word("false")) return false; break;
            case 'n': if (!word("null")) return false; break;
            default:
                if (!number()) return false;
                break;
            }
            // After a value: close containers, or go on to the next member.
            for (;;) {
                if (stack_.empty()) return true;
                skipSpace();
                if (in_ == end_) return false;
                const char closing = stack_.back() == '{' ? '}' : ']';
                if (*in_ == closing) {
                    *w_++ = char(*in_++);
                    stack_.pop_back();
                    continue;
                }
                if (*in_ != ',') return false;
                *w_++ = char(*in_++);
                if (stack_.back() == '{' && !key()) return false;
                break;
            }
        }
    }

    // A member's name and its colon.
    bool key() {
        skipSpace();
        if (in_ == end_ || *in_ != '"' || !string()) return false;
        skipSpace();
        if (in_ == end_ || *in_ != ':') return false;
        *w_++ = char(*in_++);
        return true;
    }

    void skipSpace() {
        while (in_ != end_ && (*in_ == ' ' || *in_ == '\t' || *in_ == '\n' || *in_ == '\r')) ++in_;
    }

    bool word(const char* literal) {
        const std::size_t n = std::strlen(literal);
        if (std::size_t(end_ - in_) < n || std::memcmp(in_, literal, n) != 0) return false;
        copy(in_ + n);
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number() {
        const unsigned char* p = in_;
        const auto digits = [&p, this] {
            const unsigned char* start = p;
            while (p != end_ && *p >= '0' && *p <= '9') ++p;
            return p != start;
        };
        if (p != end_ && *p == '-') ++p;
        if (p != end_ && *p == '0') ++p;
        else if (!digits()) return false;
        if (p != end_ && *p == '.' && (++p, !digits())) return false;
        if (p != end_ && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != end_ && (*p == '+' || *p == '-')) ++p;
            if (!digits()) return false;
        }
        copy(p);
        return true;
    }

    // A string: no control characters, known escapes, \u escapes whose
    // surrogates come in pairs, and well-formed UTF-8.
    bool string() {
        const unsigned char* p = in_ + 1;
        for (;;) {
            if (p == end_) return false;
            const unsigned char c = *p;
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++p == end_) return false;
                if (*p == 'u') {
                    const int unit = hex(p + 1);
                    if (unit < 0) return false;
                    p += 5;
                    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
                        const int low = hex(p + 2);
                        if (low < 0xDC00 || low > 0xDFFF) return false;
                        p += 6;
                    }
                    continue;
                }
                if (!std::strchr("\"\\/bfnrt", *p) || *p == 0) return false;
                ++p;
            } else if (c < 0x80) {
                ++p;
            } else if (const std::size_t n = utf8Length(p); n > 0) {
                p += n;
            } else {
                return false;
            }
            if (stop_()) return false;
        }
        copy(p + 1);
        return true;
    }

    // The value of the four hexadecimal digits at `p`, or -1.
    int hex(const unsigned char* p) const {
        if (end_ - p < 4) return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = p[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    // The length of the well-formed UTF-8 sequence at `p` (its first byte
    // 0x80 or above), or 0.
    std::size_t utf8Length(const unsigned char* p) const {
        const unsigned char c = *p;
        std::size_t n;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return 0;
        }
        if (std::size_t(end_ - p) < n || p[1] < low || p[1] > high) return 0;
        for (std::size_t i = 2; i < n; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return 0;
        return n;
    }

    void copy(const unsigned char* to) {
        std::memcpy(w_, in_, std::size_t(to - in_));
        w_ += to - in_;
        in_ = to;
    }

    const unsigned char* in_;
    const unsigned char* end_;
    MinifierStop stop_;
    QByteArray out_;
    char* w_;
    const std::stop_token& token_;
    std::vector<char> stack_;  // '{' or '[' for each open container
};

// Trailing spaces and tabs removed from every line of UTF-8 text, in one
// pass over a copy: every byte that matters here is a byte of its own in
// UTF-8.
QByteArray trimmedLines(QByteArray text) {
    char* const data = text.data();
    const qsizetype size = text.size();
    qsizetype written = 0;
    for (qsizetype start = 0;;) {
        const auto* found = static_cast<const char*>(std::memchr(data + start, '\n', std::size_t(size - start)));
        const qsizetype feed = found ? found - data : size;
        qsizetype end = feed;
        const bool cr = end > start && data[end - 1] == '\r';
        if (cr) --end;
        while (end > start && (data[end - 1] == ' ' || data[end - 1] == '\t')) --end;
        std::memmove(data + written, data + start, std::size_t(end - start));
        written += end - start;
        if (cr) data[written++] = '\r';
        if (feed == size) break;
        data[written++] = '\n';
        start = feed + 1;
    }
    text.truncate(written);
    return text;
}

// The minified bytes written as <stem>-compressed.<ext> when at most 99 % of the source.
std::optional<CompressionResult> keepText(const fs::path& file, const QByteArray& source, const QByteArray& minified) {
    // An empty file meets the 99 % rule with nothing gained: left alone too.
    if (minified.size() >= source.size() || double(minified.size()) > 0.99 * double(source.size()))
        return std::nullopt;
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

namespace {

bool wellFormedSvgText(const QString& text) {
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) reader.readNext();
    return !reader.hasError();
}

}  // namespace

std::optional<QString> minifiedSVG(QString svg, const std::stop_token& stop) {
    if (stop.stop_requested()) return std::nullopt;
    const QString source = svg;
    MinifierStop check(stop);
    const bool done = removeStretches(svg, u"<!--", u"-->", check) &&
                      removeStretches(svg, u"<metadata", u"</metadata>", check) &&
                      removeEditorElements(svg, false, check) && removeEditorElements(svg, true, check) &&
                      joinTags(svg, check);
    if (!done || stop.stop_requested()) return std::nullopt;
    // The replacements read text, not XML: a nested or quoted look-alike can
    // make them break a well-formed document, which then stays as it was.
    if (!wellFormedSvgText(svg) && wellFormedSvgText(source)) return source;
    return svg;
}

QString minifiedSVG(const QString& svg) { return *minifiedSVG(QString(svg), std::stop_token()); }

std::optional<CompressionResult> compressSVG(const fs::path& file, const std::stop_token& stop) {
    const std::optional<QByteArray> bytes = readBounded(file);
    if (!bytes) return std::nullopt;
    std::optional<QString> text = strictUtf8(*bytes);
    if (!text) return std::nullopt;
    std::optional<QString> minified = minifiedSVG(*std::move(text), stop);
    if (!minified) return std::nullopt;
    const QByteArray out = std::move(*minified).trimmed().toUtf8();
    if (out.isEmpty() || out.size() >= bytes->size()) return std::nullopt;  // not kept: never written
    const std::optional<fs::path> scratch = scratchFile(file.stem().string() + "-compressed", "svg");
    if (!scratch) return std::nullopt;
    if (!writeScratch(*scratch, out)) {
        discard(*scratch);
        return std::nullopt;
    }
    std::optional<CompressionResult> kept = keepIfSmaller(*scratch, file);
    if (!kept) discard(*scratch);  // its folder too
    return kept;
}

std::optional<QByteArray> minifyJSON(const QByteArray& bytes, const std::stop_token& stop) {
    if (bytes.startsWith("\xef\xbb\xbf")) return std::nullopt;
    return JsonMinifier(bytes, stop).run();
}

QString trimLines(const QString& text) { return QString::fromUtf8(trimmedLines(text.toUtf8())); }

std::optional<CompressionResult> compressText(const fs::path& file, const std::stop_token& stop) {
    const std::optional<QByteArray> bytes = readBounded(file);
    if (!bytes) return std::nullopt;
    const std::string ext = lowerExtension(file);
    // JSON and plain text are read as bytes, checked as UTF-8 as they go;
    // Markdown is decoded for its parser.
    std::optional<QByteArray> minified;
    if (ext == "json") {
        minified = minifyJSON(*bytes, stop);
    } else if (ext == "txt") {
        // Without a byte-order mark, as decoding the text drops it.
        if (QByteArrayView(*bytes).isValidUtf8())
            minified = trimmedLines(bytes->startsWith("\xef\xbb\xbf") ? bytes->sliced(3) : *bytes);
    } else if (const std::optional<QString> text = strictUtf8(*bytes)) {
        if (const std::optional<QString> markdown = verifiedMarkdown(*text, stop)) minified = markdown->toUtf8();
    }
    if (!minified || stop.stop_requested()) return std::nullopt;
    return keepText(file, *bytes, *minified);
}

}  // namespace pelmar::Capture
