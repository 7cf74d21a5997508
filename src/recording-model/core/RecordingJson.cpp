/*
 * Turns JSON text into checked values and values back into text. parseStreaming tries QuickReader
 * first and falls back on nlohmann's parser; both drive a StreamingBuilder, which keeps the
 * document but passes the contents of the named top-level arrays on as events, and StreamedObjects
 * gathers these into one element at a time. The value readers, from number() to int32(), throw a
 * DecodeFailure through fail() for a value of the wrong form. Writer works in the other direction:
 * keys must come in ascending order, and without an output it still counts and checks but makes no
 * text.
 */
#include "recording-model/core/RecordingJson.h"

#include <charconv>
#include <functional>
#include <istream>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace pelmar::recording_json {

namespace {

// Keys are quoted and joined with dots, indices stand in brackets without one: the parts cursor,
// 12 and time give "cursor"[12]."time". The first key has no dot before it.
QString pathText(const std::vector<std::variant<std::string, std::size_t>>& path) {
    QString text;
    for (const auto& part : path) {
        if (const std::string* key = std::get_if<std::string>(&part)) {
            if (!text.isEmpty()) text += u'.';
            text += u'"' + QString::fromStdString(*key) + u'"';
        } else {
            text += u'[' + QString::number(std::get<std::size_t>(part)) + u']';
        }
    }
    return text;
}

// JSON text of a string: quotes, backslashes and every "/" escaped, control
// characters as \n or \u00XX, everything else as UTF-8.
void appendString(std::string_view text, std::string& out) {
    out += '"';
    // Start of the run not yet copied. Plain bytes are appended a run at a time: for a/b the slash
    // first copies "a", then adds its escape, and the "b" is copied after the loop.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a UTF-8 byte of 0x80 or more would be negative in a signed char and be
        // taken for a control character.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
        }
    }
    out.append(text.substr(plain));
    out += '"';
}

template <class T>
void appendNumber(T value, std::string& out) {
    char digits[32];
    // to_chars ignores the locale and gives a double its shortest digits that read back to the
    // same value, so 2.0 becomes "2" and 0.1 stays "0.1". An int64 needs at most 20 characters and
    // a double 24, so 32 are enough.
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

void indent(std::size_t depth, std::string& out) {
    // The depth is the number of containers still open around what follows, two spaces for each.
    out += '\n';
    out.append(depth * 2, ' ');
}

}  // namespace

QString DecodeFailure::message() const {
    // A clause is a full statement about the text, such as bad JSON at some byte, and takes no
    // subject. Other problems begin with a verb and need one: "the top level is not an object", or
    // "zooms"[0]."level" followed by "is not a number".
    if (clause) return problem;
    if (path.empty()) return QStringLiteral("the top level ") + problem;
    return pathText(path) + u' ' + problem;
}

// Does not return, and the readers below rely on that: several end in this call with no return
// value after it. The path starts empty because a reader sees its value but not where the value
// lies.
void fail(const QString& problem) { throw DecodeFailure{{}, problem}; }

Json parse(QByteArrayView bytes) {
    try {
        // The specific exceptions are caught before their base class, which would otherwise hide
        // the byte position and the case of a number such as 1e999.
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::parse_error& error) {
        throw DecodeFailure{{}, QStringLiteral("it is not valid JSON at byte %1").arg(error.byte), true};
    } catch (const Json::out_of_range&) {
        throw DecodeFailure{{}, QStringLiteral("it holds a number too large to read"), true};
    } catch (const Json::exception&) {
        throw DecodeFailure{{}, QStringLiteral("it is not valid JSON"), true};
    }
}

namespace {

// Builds the document as nlohmann's own parser does, but hands what the
// named top-level arrays hold to their readers instead of keeping it.
class StreamingBuilder {
public:
    StreamingBuilder(Json& root, std::span<const StreamedArray> arrays) : root_(root), arrays_(arrays) {}

    bool null() { return value(Json(nullptr)); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return value(Json(v)); }
    bool string(std::string& v) { return value(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return value(Json(std::move(v))); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name) {
        // Inside a streamed array the document is left alone; names go to the reader of the array.
        if (streamed_ > 0) {
            events_->key(name);
            return true;
        }
        // A mark left by an earlier member must not reach this one.
        streamNext_ = nullptr;
        // One open container means the top-level object, so the same name deeper in the document
        // is an ordinary member.
        if (open_.size() == 1)
            for (const StreamedArray& array : arrays_)
                if (name == array.key) streamNext_ = array.events;
        // Creates the member as null or finds the one already there; with a repeated key the later
        // value therefore replaces the earlier.
        member_ = &(*open_.back())[name];
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
        // 1xx: the text is not JSON; 4xx: a number beyond a double.
        failure_ = error.id >= 400 && error.id < 500
                       ? QStringLiteral("it holds a number too large to read")
                       : QStringLiteral("it is not valid JSON at byte %1").arg(position);
        // False makes nlohmann's parser stop, and streamed() then takes the message from
        // failure().
        return false;
    }

    const std::optional<QString>& failure() const { return failure_; }

private:
    bool value(Json&& v) {
        if (streamed_ > 0) {
            events_->value(std::move(v));
            return true;
        }
        // The named member turned out to be a scalar. It stays in the document as it is, so that
        // whoever reads it can still see the wrong type.
        streamNext_ = nullptr;
        place(std::move(v));
        return true;
    }
    bool open(bool object) {
        if (streamed_ > 0) {
            events_->open(object);
            ++streamed_;
            return true;
        }
        if (!object && streamNext_) {
            // Streaming starts only when the named member really is an array. For [{"a":1}] the
            // reader gets begin, open, key, value, close: the outer brackets are not told as open
            // and close, since streamed_ goes from 0 to 1 and back to 0.
            events_ = std::exchange(streamNext_, nullptr);
            // An empty array stays behind, so the member is still present and of the right type.
            place(Json(Json::value_t::array));  // what the document keeps
            streamed_ = 1;
            events_->begin();
            return true;
        }
        streamNext_ = nullptr;
        // The pointer holds while the container is open: its parent receives nothing more until it
        // closes, so no array moves its elements under it.
        open_.push_back(place(Json(object ? Json::value_t::object : Json::value_t::array)));
        return true;
    }
    bool close() {
        if (streamed_ > 0) {
            // At 0 the streamed array itself has ended and the document goes on.
            if (--streamed_ > 0) events_->close();
            return true;
        }
        open_.pop_back();
        return true;
    }
    // Puts a new value where the next one goes: the top level, an array's
    // end or an object's member. Where it now lies.
    Json* place(Json&& v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json* container = open_.back();
        if (container->is_array()) {
            container->push_back(std::move(v));
            return &container->back();
        }
        *member_ = std::move(v);
        return member_;
    }

    // Owned by the caller, which must not move it during the parse: open_ and member_ point into
    // it.
    Json& root_;
    std::span<const StreamedArray> arrays_;
    std::vector<Json*> open_;              // the open containers of the document
    Json* member_ = nullptr;               // the member the next value of an object goes to
    ElementEvents* streamNext_ = nullptr;  // the next value is this streamed top-level member's
    ElementEvents* events_ = nullptr;      // the streamed array being read
    int streamed_ = 0;                     // depth inside the streamed array; 0 outside it
    std::optional<QString> failure_;
};

}  // namespace

namespace {

// A quick reader of plain JSON, as our writer makes it: ASCII strings with
// the short escapes, and numbers. It tells the builder what nlohmann's parser
// would, in the same order and with the same values (integers as integers,
// "-0" as 0, integers beyond 64 bits as doubles). It gives up on anything
// else, valid or not (\u escapes, other bytes, numbers out of range, bad
// JSON), and nlohmann's parser then reads the document again from the start
// with its own rules and messages. What it read before giving up was valid
// JSON that nlohmann's parser tells alike, so a streamed array it had begun
// begins again.
class QuickReader {
public:
    // `more` gives the next piece of the text, empty at its end.
    explicit QuickReader(std::function<std::string_view()> more) : more_(std::move(more)) {}

    // A loop with its own stack instead of recursion, so deep nesting does not use up the call
    // stack. Each turn reads one value, then what follows it. False means giving up, not that the
    // text is wrong; the builder may by then hold half a document, which the caller has to drop.
    bool parse(StreamingBuilder& builder) {
        std::vector<bool> open;  // the open containers, innermost last: true for an object
        for (;;) {
            // A value.
            skipSpace();
            switch (const int c = peek()) {
            case '{':
                ++at_;
                // In nlohmann's event interface this size means that the number of members is not
                // known yet.
                builder.start_object(std::size_t(-1));
                skipSpace();
                if (peek() != '}') {
                    open.push_back(true);
                    if (!key(builder)) return false;
                    // The container is not empty, so its first value comes next, without the step
                    // after a value.
                    continue;
                }
                ++at_;
                builder.end_object();
                break;
            case '[':
                ++at_;
                builder.start_array(std::size_t(-1));
                skipSpace();
                if (peek() != ']') {
                    open.push_back(false);
                    continue;
                }
                ++at_;
                builder.end_array();
                break;
            case '"':
                ++at_;
                if (!string()) return false;
                // The builder moves the text out, which is why string() and number() clear text_
                // before they use it.
                builder.string(text_);
                break;
            case 't':
                if (!word("true")) return false;
                builder.boolean(true);
                break;
            case 'f':
                if (!word("false")) return false;
                builder.boolean(false);
                break;
            case 'n':
                if (!word("null")) return false;
                builder.null();
                break;
            default:
                if (c != '-' && !digit(c)) return false;
                if (!number(builder)) return false;
            }
            // After a value: the next member or element, or the ends of containers.
            for (;;) {
                skipSpace();
                // Done only if nothing but white space is left; anything after the top-level value
                // is refused.
                if (open.empty()) return peek() < 0;
                const int c = peek();
                // A comma must be followed by a key or a value. In [1,] the bracket goes to the
                // value switch, fits no case there and makes the reader give up.
                if (c == ',') {
                    ++at_;
                    if (open.back() && !key(builder)) return false;
                    break;
                }
                if (c != (open.back() ? '}' : ']')) return false;
                ++at_;
                if (open.back())
                    builder.end_object();
                else
                    builder.end_array();
                open.pop_back();
            }
        }
    }

private:
    static bool digit(int c) { return c >= '0' && c <= '9'; }

    // The next byte, -1 at the end of the text.
    int peek() {
        // The sole place that asks for more text. Afterwards at_ points at a readable byte unless
        // -1 came back, so at_ may be advanced only after a peek that found something.
        while (at_ == end_) {
            const std::string_view piece = more_();
            if (piece.empty()) return -1;
            at_ = piece.data();
            end_ = at_ + piece.size();
        }
        return static_cast<unsigned char>(*at_);
    }
    void skipSpace() {
        for (int c = peek(); c == ' ' || c == '\n' || c == '\r' || c == '\t'; c = peek()) ++at_;
    }
    bool word(const char* text) {
        // Goes through peek() for each letter because a word may be split between two pieces.
        for (; *text; ++text, ++at_)
            if (peek() != *text) return false;
        return true;
    }
    // A member's key and its colon.
    bool key(StreamingBuilder& builder) {
        skipSpace();
        if (peek() != '"') return false;
        ++at_;
        if (!string()) return false;
        builder.key(text_);
        skipSpace();
        if (peek() != ':') return false;
        ++at_;
        return true;
    }
    // The rest of a string, into text_.
    bool string() {
        text_.clear();
        for (;;) {
            if (peek() < 0) return false;
            // Start of a run that needs no change. It has to be copied before the next peek(),
            // which may replace the piece it points into.
            const char* plain = at_;
            while (at_ < end_) {
                const auto c = static_cast<unsigned char>(*at_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++at_;
            }
            text_.append(plain, at_);
            // The piece ended inside the string: the loop fetches the next one and goes on
            // appending.
            if (at_ == end_) continue;
            const char c = *at_++;
            if (c == '"') return true;
            // A control character or a byte of 0x80 and above stopped the run; the slower parser
            // is left to judge it.
            if (c != '\\') return false;
            switch (peek()) {
            case '"': text_ += '"'; break;
            case '\\': text_ += '\\'; break;
            case '/': text_ += '/'; break;
            case 'b': text_ += '\b'; break;
            case 'f': text_ += '\f'; break;
            case 'n': text_ += '\n'; break;
            case 'r': text_ += '\r'; break;
            case 't': text_ += '\t'; break;
            default: return false;
            }
            ++at_;
        }
    }
    bool number(StreamingBuilder& builder) {
        text_.clear();
        const auto take = [this] {
            text_ += char(peek());
            ++at_;
        };
        const auto digits = [&] {
            if (!digit(peek())) return false;
            while (digit(peek())) take();
            return true;
        };
        const bool negative = peek() == '-';
        if (negative) take();
        // After a leading 0 no more digits are taken. In 012 the 1 remains, is neither a comma nor
        // a closing bracket, and the reader gives up.
        if (peek() == '0')
            take();
        else if (!digits())
            return false;
        bool whole = true;
        if (peek() == '.') {
            whole = false;
            take();
            if (!digits()) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            whole = false;
            take();
            if (peek() == '+' || peek() == '-') take();
            if (!digits()) return false;
        }
        const char* first = text_.data();
        const char* last = first + text_.size();
        // Kept apart by sign, as nlohmann does: 5 is unsigned, -5 signed. 18446744073709551615
        // still fits the unsigned type; one more fails here and goes on to the double below. 1.0
        // is not whole and stays a double.
        if (whole && negative) {
            std::int64_t value = 0;
            if (const auto [end, error] = std::from_chars(first, last, value); error == std::errc() && end == last)
                return builder.number_integer(value);
        } else if (whole) {
            std::uint64_t value = 0;
            if (const auto [end, error] = std::from_chars(first, last, value); error == std::errc() && end == last)
                return builder.number_unsigned(value);
        }
        // A fraction, an exponent or an integer beyond 64 bits: a double.
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        // 1e999 ends here, so nlohmann's parser gets to word the error.
        if (error != std::errc() || end != last || !std::isfinite(value)) return false;
        return builder.number_float(value, text_);
    }

    std::function<std::string_view()> more_;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    std::string text_;  // the last string or number read
};

// `parse(builder)` runs nlohmann's parser over the input.
template <class Parse>
Json streamed(std::span<const StreamedArray> arrays, Parse parse) {
    Json root;
    StreamingBuilder builder(root, arrays);
    bool parsed = false;
    try {
        // Exceptions of nlohmann's library become a DecodeFailure; a false result carries the
        // builder's own message where there is one.
        parsed = parse(builder);
    } catch (const Json::exception&) {
        throw DecodeFailure{{}, QStringLiteral("it is not valid JSON"), true};
    }
    if (!parsed) throw DecodeFailure{{}, builder.failure().value_or(QStringLiteral("it is not valid JSON")), true};
    return root;
}

}  // namespace

Json parseStreaming(QByteArrayView bytes, std::span<const StreamedArray> arrays) {
    {
        // Root and builder live in this block alone. If the quick reader gives up, both are
        // dropped and streamed() starts with new ones; a streamed array then gets begin() a second
        // time.
        Json root;
        StreamingBuilder builder(root, arrays);
        bool given = false;
        QuickReader quick([&] {
            // The whole text is one piece; each later call gives an empty one, which means the
            // end.
            if (std::exchange(given, true)) return std::string_view();
            return std::string_view(bytes.data(), std::size_t(bytes.size()));
        });
        if (quick.parse(builder)) return root;
    }
    return streamed(arrays,
                    [&](StreamingBuilder& builder) { return Json::sax_parse(bytes.begin(), bytes.end(), &builder); });
}

Json parseStreaming(std::streambuf& input, std::span<const StreamedArray> arrays) {
    {
        Json root;
        StreamingBuilder builder(root, arrays);
        // The buffer is reused for every piece, so a view into it is good only until the next
        // call. QuickReader asks again only once it has used up the last piece.
        std::vector<char> piece(64 * 1024);
        QuickReader quick([&] {
            const std::streamsize got = input.sgetn(piece.data(), std::streamsize(piece.size()));
            return std::string_view(piece.data(), std::size_t(std::max<std::streamsize>(got, 0)));
        });
        if (quick.parse(builder)) return root;
        // Read again from the start, unless the input cannot go back.
        if (input.pubseekpos(0, std::ios_base::in) != std::streampos(0))
            throw DecodeFailure{{}, QStringLiteral("it could not be read again"), true};
    }
    // Made after the rewind, so the stream reads from the first byte and carries no end-of-file
    // state from the quick attempt.
    std::istream stream(&input);
    return streamed(arrays, [&](StreamingBuilder& builder) { return Json::sax_parse(stream, &builder); });
}

double number(const Json& value) {
    // Integers count too: Writer prints 2.0 as "2", which comes back as an integer.
    if (!value.is_number()) fail(QStringLiteral("is not a number"));
    return value.get<double>();
}

bool boolean(const Json& value) {
    if (!value.is_boolean()) fail(QStringLiteral("is not true or false"));
    return value.get<bool>();
}

QString string(const Json& value) {
    if (!value.is_string()) fail(QStringLiteral("is not a string"));
    return QString::fromStdString(value.get_ref<const std::string&>());
}

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

QUuid uuid(const Json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // The form is checked by hand because QUuid::fromString reports bad text as a null UUID,
        // which could not be told from a real null one. Digits of either case pass.
        bool ok = text.size() == 36;
        for (std::size_t i = 0; ok && i < text.size(); ++i)
            ok = (i == 8 || i == 13 || i == 18 || i == 23) ? text[i] == '-' : isHexDigit(text[i]);
        if (ok) return QUuid::fromString(QLatin1StringView(text.data(), qsizetype(text.size())));
    }
    fail(QStringLiteral("is not a UUID"));
}

namespace {

// [a, b] of two numbers.
std::pair<double, double> pair(const Json& value, const QString& what) {
    // The size is tested before the elements are touched. The caller's sentence is used for each
    // way this can fail, and negative numbers are accepted.
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) fail(what);
    return {value[0].get<double>(), value[1].get<double>()};
}

}  // namespace

QPointF point(const Json& value) {
    const auto [x, y] = pair(value, QStringLiteral("is not a point [x, y]"));
    return {x, y};
}

QSizeF size(const Json& value) {
    const auto [width, height] = pair(value, QStringLiteral("is not a size [width, height]"));
    return {width, height};
}

QRectF rect(const Json& value) {
    const QString what = QStringLiteral("is not a rectangle [[x, y], [width, height]]");
    if (!value.is_array() || value.size() != 2) fail(what);
    // The inner pairs get the same sentence, so the failure names the whole rectangle and not one
    // half.
    const auto [x, y] = pair(value[0], what);
    const auto [width, height] = pair(value[1], what);
    return {x, y, width, height};
}

QUrl url(const Json& value) {
    if (value.is_string()) {
        // StrictMode refuses badly encoded text that the default mode would quietly repair.
        const QUrl parsed(string(value), QUrl::StrictMode);
        if (parsed.isValid() && !parsed.isEmpty()) return parsed;
    }
    fail(QStringLiteral("is not a URL"));
}

namespace {

// Reads `count` ASCII digits at `at`.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& result) {
    // Checked first so that no index passes the end; result has no meaning when false is returned.
    if (at + count > text.size()) return false;
    result = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        result = result * 10 + (text[i] - '0');
    }
    return true;
}

std::optional<Clock::TimePoint> parseDate(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss then Z or +HH:mm / -HH:mm; no fraction of a second.
    int year, month, day, hour, minute, second;
    // 19 characters of date and time and at least one of zone. The length test comes first because
    // text[4] and the other separators are read without a check of their own, and substr(19) below
    // needs it too.
    if (text.size() < 20 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    int offsetMinutes = 0;
    const std::string_view zone = text.substr(19);
    if (zone != "Z") {
        int zoneHours, zoneMinutes;
        // A fraction fails here: for "14:05:09.5Z" the zone would be ".5Z", neither Z nor six
        // characters long.
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, zoneHours) ||
            zone[3] != ':' || !digits(zone, 4, 2, zoneMinutes) || zoneHours > 23 || zoneMinutes > 59)
            return std::nullopt;
        offsetMinutes = (zoneHours * 60 + zoneMinutes) * (zone[0] == '-' ? -1 : 1);
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                              std::chrono::day(unsigned(day))};
    // ok() knows the length of months and leap years, so 30 February is refused. A leap second,
    // written as 60, is refused as well.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // The offset is taken away to reach UTC: 14:05:09+02:00 has 120 minutes and becomes 12:05:09Z.
    const sys_seconds utc = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) - minutes(offsetMinutes);
    // The clock counts nanoseconds in 64 bits: about the years 1678 to 2262.
    constexpr auto limit = duration_cast<seconds>(Clock::TimePoint::duration::max()) - seconds(1);
    // Tested in whole seconds, before the cast to the finer unit could overflow. The one second of
    // margin keeps both ends inside.
    if (utc.time_since_epoch() > limit || utc.time_since_epoch() < -limit) return std::nullopt;
    return time_point_cast<Clock::TimePoint::duration>(utc);
}

}  // namespace

Clock::TimePoint date(const Json& value) {
    if (value.is_string())
        if (const auto parsed = parseDate(value.get_ref<const std::string&>())) return *parsed;
    fail(QStringLiteral("is not a date like 2025-03-01T14:05:09Z"));
}

namespace {

// A whole number within [low, high], given as an integer or a whole float.
template <class T>
T wholeNumber(const Json& value, double low, double high) {
    const QString problem =
        QStringLiteral("is not a whole number from %1 to %2").arg(low, 0, 'f', 0).arg(high, 0, 'f', 0);
    // Must come first, because is_number_integer() is true for unsigned values as well:
    // 18446744073709551615 read as a signed number would be -1 and pass as an int. The lower bound
    // is not tested here, so low must be 0 or less, as it is for both callers.
    if (value.is_number_unsigned()) {
        const std::uint64_t n = value.get<std::uint64_t>();
        if (double(n) > high || n > std::uint64_t(std::numeric_limits<T>::max())) fail(problem);
        return T(n);
    }
    if (value.is_number_integer()) {
        const std::int64_t n = value.get<std::int64_t>();
        if (n < std::int64_t(low) || n > std::int64_t(high)) fail(problem);
        return T(n);
    }
    if (value.is_number_float()) {
        const double n = value.get<double>();
        // Written so that NaN fails. 12.0 passes and 12.5 does not; the range is checked before
        // the conversion, which would be undefined for a value that T cannot hold.
        if (!(n >= low && n <= high) || std::trunc(n) != n) fail(problem);
        return T(n);
    }
    fail(problem);
}

}  // namespace

quint32 uint32(const Json& value) { return wholeNumber<quint32>(value, 0, 4294967295.0); }

int int32(const Json& value) {
    return wholeNumber<int>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

// Keeps a pointer, not a copy: the value has to outlive the Object.
Object::Object(const Json& value) : value_(&value) {
    if (!value.is_object()) fail(QStringLiteral("is not an object"));
}

const Json* Object::find(const char* key) const {
    // An Object looks into either a Json value or the Members of a streamed element. In both, a
    // member that is null counts as absent.
    if (members_) {
        const Json* member = members_->find(key);
        return member && !member->is_null() ? member : nullptr;
    }
    const auto member = value_->find(key);
    if (member == value_->end() || member->is_null()) return nullptr;
    return &*member;
}

Json& Members::slot(const std::string& key) {
    for (auto& [name, value] : members_)
        if (name == key) {
            // A repeated key uses its old slot again, emptied, so the last value wins as in an
            // ordinary document.
            value = nullptr;
            return value;
        }
    // Adding a member may move the others, so a reference from here should not be kept past the
    // next call.
    return members_.emplace_back(key, nullptr).second;
}

const Json* Members::find(std::string_view key) const {
    for (const auto& [name, value] : members_)
        if (name == key) return &value;
    return nullptr;
}

void StreamedObjects::begin() {
    // May run more than once in a parse, after the quick reader gave up or for a repeated key, so
    // everything from the earlier run is reset.
    restart();
    failure_.reset();
    index_ = 0;
    depth_ = 0;
}

void StreamedObjects::value(Json&& scalar) {
    if (depth_ == 0) {  // the element itself: no object
        isObject_ = false;
        return finish();
    }
    // After a failure, or inside an element that is no object, events are passed over; the depth
    // is still counted so that the end of the element is found.
    if (failure_ || !isObject_) return;
    if (depth_ == 1) {
        *slot_ = std::move(scalar);
    } else if (open_.back()->is_array()) {
        open_.back()->push_back(std::move(scalar));
    } else {
        *member_ = std::move(scalar);
    }
}

void StreamedObjects::open(bool object) {
    // Depth 1 is the element, depth 2 a container held by one of its members, and so on. Counted
    // before the early return below, since close() counts down in every case.
    ++depth_;
    if (depth_ == 1) {
        isObject_ = object;  // an array is told when it closes
        members_.clear();
        return;
    }
    if (failure_ || !isObject_) return;
    const Json::value_t type = object ? Json::value_t::object : Json::value_t::array;
    if (depth_ == 2) {
        *slot_ = Json(type);
        // Starts a new stack with the member's slot at the bottom. The slot stays in place
        // meanwhile, because no member is added to the element before this container closes.
        open_.assign(1, slot_);
    } else if (open_.back()->is_array()) {
        open_.back()->push_back(Json(type));
        open_.push_back(&open_.back()->back());
    } else {
        *member_ = Json(type);
        open_.push_back(member_);
    }
}

void StreamedObjects::key(const std::string& name) {
    if (failure_ || !isObject_) return;
    // Direct members go to members_, which is used again for the next element; deeper names go
    // into the Json container being filled.
    if (depth_ == 1)
        slot_ = &members_.slot(name);
    else
        member_ = &(*open_.back())[name];
}

void StreamedObjects::close() {
    // The container at depth 2 is not popped: open_ is assigned afresh when the next one opens,
    // and at depth 1 values go through slot_.
    if (depth_ > 2 && !failure_ && isObject_) open_.pop_back();
    if (--depth_ == 0) finish();
}

void StreamedObjects::finish() {
    // Counted even after a failure, before anything can return.
    const std::size_t index = index_++;
    if (failure_) return;
    try {
        // Making an Object from a null Json throws "is not an object", so a wrong element takes
        // the same way out as a bad member. The first failure is kept instead of thrown, so the
        // parser goes on to the end of the text; later elements are then no longer handed to
        // element().
        withinIndex(index, [&] { element(isObject_ ? Object(members_) : Object(Json())); });
    } catch (DecodeFailure& failure) {
        failure_ = std::move(failure);
    }
}

// Needs an open object. A key equal to or below the last one ends the program, which rules out
// duplicates as well; the comparison is by bytes, so "Z" comes before "a".
Writer& Writer::key(std::string_view name) {
    Frame& frame = frames_.back();
    // Sorted by construction: a record writes its keys in this order.
    if (!frame.object || (frame.count > 0 && name <= frame.key))
        qFatal("JSON key \"%.*s\" out of order", int(name.size()), name.data());
    // Puts the comma and the new line before the key. keyed_, set below, then tells the value's
    // own element() call that its place is already made.
    element();
    frame.key = name;
    if (out_) {
        appendString(name, *out_);
        *out_ += " : ";
    }
    keyed_ = true;
    return *this;
}

void Writer::element() {
    if (keyed_) {
        keyed_ = false;
        return;
    }
    // The top-level value has no comma or indentation before it.
    if (frames_.empty()) return;
    // Counting goes on without an output, so that path() and the order of keys work in a run that
    // only checks.
    Frame& frame = frames_.back();
    if (frame.count++ > 0 && out_) *out_ += ',';
    if (out_) indent(frames_.size(), *out_);
}

void Writer::open(char bracket, bool object) {
    // Before the push, because the new container is itself an element of the one around it.
    element();
    if (out_) *out_ += bracket;
    frames_.push_back({object});
}

void Writer::close(char bracket) {
    // Read before the frame goes. An empty container closes on the same line as [] or {};
    // otherwise the bracket gets its own line at the depth of the parent.
    const bool empty = frames_.back().count == 0;
    frames_.pop_back();
    if (!out_) return;
    if (!empty) indent(frames_.size(), *out_);
    *out_ += bracket;
}

QString Writer::path() const {
    std::vector<std::variant<std::string, std::size_t>> parts;
    // From the outside in, each object gives its latest key and each array the index of its latest
    // element, which is its count less one. Valid only after element() has counted the current
    // value.
    for (const Frame& frame : frames_) {
        if (frame.object)
            parts.emplace_back(std::string(frame.key));
        else
            parts.emplace_back(frame.count - 1);
    }
    return pathText(parts);
}

void Writer::number(double value) {
    // Before the check, so that the path in the error names this value: for the first zoom it
    // reads "zooms"[0]."level" is not a finite number.
    element();
    if (!std::isfinite(value)) throw EncodeFailure{path() + QStringLiteral(" is not a finite number")};
    if (!out_) return;
    // "-0" would read back as the integer 0.
    if (value == 0 && std::signbit(value))
        *out_ += "-0.0";
    else
        appendNumber(value, *out_);
}

void Writer::integer(std::int64_t value) {
    element();
    if (out_) appendNumber(value, *out_);
}

void Writer::boolean(bool value) {
    element();
    if (out_) *out_ += value ? "true" : "false";
}

void Writer::string(std::string_view utf8) {
    element();
    if (out_) appendString(utf8, *out_);
}

// Without an output the conversion is spared; the empty text still goes through string(), which
// counts the element.
void Writer::text(const QString& value) { string(out_ ? value.toStdString() : std::string()); }

void Writer::point(QPointF value) {
    beginArray();
    number(value.x());
    number(value.y());
    endArray();
}

void Writer::size(QSizeF value) {
    beginArray();
    number(value.width());
    number(value.height());
    endArray();
}

void Writer::rect(const QRectF& value) {
    // Nested as [[x, y], [width, height]], the form that rect() reads.
    beginArray();
    point(value.topLeft());
    size(value.size());
    endArray();
}

void Writer::uuid(const QUuid& value) {
    if (!out_) return string({});
    // 8-4-4-4-12 upper-case hexadecimal digits, made here: a project holds
    // thousands of them, and QUuid's own text goes through two QStrings.
    const QByteArray raw = value.toRfc4122();
    // 32 digits and 4 dashes with no terminator, hence the explicit length below.
    char text[36];
    std::size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 land at characters 8, 13, 18 and 23, where uuid()
        // looks for them. A byte 0xAF becomes "AF", high half first.
        if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
        const auto byte = static_cast<unsigned char>(raw[i]);
        text[at++] = "0123456789ABCDEF"[byte >> 4];
        text[at++] = "0123456789ABCDEF"[byte & 15];
    }
    string(std::string_view(text, sizeof text));
}

// Fully encoded text is plain ASCII; its slashes are escaped later by appendString.
void Writer::url(const QUrl& value) { string(out_ ? value.toString(QUrl::FullyEncoded).toStdString() : std::string()); }

void Writer::date(Clock::TimePoint time) {
    if (!out_) return string({});
    using namespace std::chrono;
    // Rounds down and not towards zero, which matters before 1970: half a second before the epoch
    // becomes 23:59:59 of the day before. The fraction is lost, as date() accepts none.
    const sys_seconds whole = floor<seconds>(time);
    const sys_days day = floor<days>(whole);
    const year_month_day calendar(day);
    const hh_mm_ss<seconds> clock(whole - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(calendar.year()),
                  unsigned(calendar.month()), unsigned(calendar.day()), long(clock.hours().count()),
                  long(clock.minutes().count()), (long long)clock.seconds().count());
    string(text);
}

}  // namespace pelmar::recording_json
