/*
 * Turns one JSON text into a value tree by recursive descent, in a single pass over a view of the
 * text. value picks a reader by the next byte; object and array share the comma loop in elements
 * and call value again for their contents. All readers move the one cursor i_, and a false from
 * any of them travels up until run answers with nothing. Beside the tree, the parser keeps the
 * source text of a numeric top-level "id". The depth passed down bounds the recursion, and so the
 * stack a hostile nesting could use.
 */
#include "mcp/JsonReader.h"

#include "platform/core/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pelmar::JsonReader {

namespace {

using Json = nlohmann::json;

constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point in one to four bytes: U+00E9 becomes C3 A9. It does not check for
// surrogates, so callers replace those beforehand.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a decimal that no double can hold lies beyond the largest double
// rather than below the smallest: the decimal exponent of its first
// significant digit decides (out of range means far from zero either way).
bool beyondLargest(std::string_view token) {
    // Take "1e400": one digit before the point gives magnitude 1, plus exponent 400 is 401, so it
    // is too large. In "0.001e-400" the leading zero does not count, the two zeros after the point
    // give -2, and -402 means too small.
    std::size_t k = token.starts_with('-') ? 1 : 0;
    long long magnitude = 0;
    bool significant = false;
    for (; k < token.size() && isDigit(token[k]); ++k) {
        if (token[k] != '0') significant = true;
        if (significant) ++magnitude;
    }
    if (k < token.size() && token[k] == '.') {
        for (++k; k < token.size() && isDigit(token[k]); ++k) {
            if (significant) continue;
            if (token[k] == '0') --magnitude;
            else significant = true;
        }
    }
    long long exponent = 0;
    if (k < token.size() && (token[k] == 'e' || token[k] == 'E')) {
        ++k;
        const bool negative = k < token.size() && token[k] == '-';
        if (k < token.size() && (token[k] == '-' || token[k] == '+')) ++k;
        constexpr long long kCap = 1'000'000'000'000LL;  // far past any double, short of overflow
        // The number reader has already checked the token, so only digits are left here. Capping
        // at each step keeps a very long exponent from overflowing.
        for (; k < token.size(); ++k) exponent = std::min(kCap, exponent * 10 + (token[k] - '0'));
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

class Parser {
public:
    Parser(std::string_view text, int maxDepth) : s_(text), maxDepth_(maxDepth) {}

    std::optional<Document> run() {
        Document document;
        skipSpace();
        // Containers add one before they check the depth, so the outermost one has depth 1. With a
        // maxDepth of 1, [] is read and [[]] is refused.
        if (!value(document.value, 0)) return std::nullopt;
        skipSpace();
        // Anything but white space after the value refuses the whole text, as in "{} {}".
        if (i_ != s_.size()) return std::nullopt;
        document.idNumber = std::move(idNumber_);
        return document;
    }

private:
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

    void skipSpace() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    bool value(Json& out, int depth) {
        if (i_ >= s_.size()) return false;
        switch (s_[i_]) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            std::string text;
            if (!string(text)) return false;
            out = std::move(text);
            return true;
        }
        case 't': return literal("true", out, Json(true));
        case 'f': return literal("false", out, Json(false));
        case 'n': return literal("null", out, Json(nullptr));
        default: return number(out);
        }
    }

    bool literal(std::string_view word, Json& out, Json value) {
        // Only the word itself is compared. In "truex" the leftover x is refused by whoever reads
        // on.
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        out = std::move(value);
        return true;
    }

    // The elements between an opening bracket and `close`, separated by commas.
    template <typename Element>
    bool elements(char close, Element element) {
        // The caller has seen the opening bracket, so it is skipped unchecked.
        ++i_;
        skipSpace();
        if (at(close)) {
            ++i_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!element()) return false;
            skipSpace();
            if (at(',')) {
                // After a comma the loop demands another element, so the trailing comma in "[1,]"
                // is an error, while an empty container has already returned above.
                ++i_;
                continue;
            }
            if (!at(close)) return false;
            ++i_;
            return true;
        }
    }

    bool object(Json& out, int depth) {
        if (depth > maxDepth_) return false;
        out = Json::object();
        return elements('}', [&] {
            std::string key;
            if (!at('"') || !string(key)) return false;
            skipSpace();
            if (!at(':')) return false;
            ++i_;
            skipSpace();
            // Taken after the white space, so that the slice from here to i_ is exactly the
            // member's own text.
            const std::size_t start = i_;
            Json member;
            if (!value(member, depth)) return false;
            // Only members of an outermost object count: inside an array an object has depth 2 or
            // more. A repeated "id" overwrites the earlier text, and a value that is no number
            // clears it, which keeps idNumber in step with the last value stored.
            if (depth == 1 && key == "id")
                idNumber_ = member.is_number() ? std::string(s_.substr(start, i_ - start)) : std::string();
            out[key] = std::move(member);
            return true;
        });
    }

    bool array(Json& out, int depth) {
        if (depth > maxDepth_) return false;
        out = Json::array();
        return elements(']', [&] {
            Json element;
            if (!value(element, depth)) return false;
            out.push_back(std::move(element));
            return true;
        });
    }

    // Reads four hex digits at the cursor, which moves only when all four are good.
    bool hex4(char32_t& out) {
        if (s_.size() - i_ < 4) return false;
        char32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_ + k];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= c - '0';
            else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
            else return false;
        }
        i_ += 4;
        out = value;
        return true;
    }

    bool escape(std::string& out) {
        ++i_;  // the backslash
        if (i_ >= s_.size()) return false;
        const char c = s_[i_++];
        switch (c) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': break;
        default: return false;
        }
        char32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate counts only with a low one right after it;
            // otherwise the next escape is read on its own.
            const std::size_t next = i_;
            char32_t low = 0;
            if (s_.substr(i_, 2) == "\\u" && (i_ += 2, hex4(low)) && low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
                i_ = next;
                cp = kReplacement;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
        return true;
    }

    bool string(std::string& out) {
        ++i_;  // the opening quote
        for (;;) {
            if (i_ >= s_.size()) return false;
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c == '\\') {
                if (!escape(out)) return false;
            } else if (c < 0x20) {
                return false;  // control characters must be escaped
            } else if (c < 0x80) {
                // Plain text runs up to the next byte that needs a look.
                std::size_t end = i_ + 1;
                // The run ends before a quote, a backslash, a control character or a non-ASCII
                // byte, and the outer loop then deals with that byte. Copying whole runs avoids an
                // append for each character.
                while (end < s_.size()) {
                    const auto next = static_cast<unsigned char>(s_[end]);
                    if (next == '"' || next == '\\' || next < 0x20 || next >= 0x80) break;
                    ++end;
                }
                out.append(s_.substr(i_, end - i_));
                i_ = end;
            } else if (const int length = utf8Sequence(s_.substr(i_)); length > 0) {
                out.append(s_.substr(i_, static_cast<std::size_t>(length)));
                i_ += static_cast<std::size_t>(length);
            } else {
                appendUtf8(out, kReplacement);
                // A negative length is the size of the ill-formed part, which is skipped as a
                // whole for one replacement character.
                i_ += static_cast<std::size_t>(-length);
            }
        }
    }

    bool digits() {
        if (i_ >= s_.size() || !isDigit(s_[i_])) return false;
        while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
        return true;
    }

    // Checks the grammar by hand first, since from_chars alone would accept forms that JSON
    // forbids, then converts the checked token.
    bool number(Json& out) {
        const std::size_t start = i_;
        const bool negative = at('-');
        if (negative) ++i_;
        // A leading zero stands alone: "01" reads as 0, and the caller then refuses the leftover
        // 1.
        if (at('0')) ++i_;
        else if (!digits()) return false;
        bool integral = true;
        if (at('.')) {
            ++i_;
            integral = false;
            if (!digits()) return false;
        }
        if (at('e') || at('E')) {
            ++i_;
            integral = false;
            if (at('+') || at('-')) ++i_;
            if (!digits()) return false;
        }
        const std::string_view token = s_.substr(start, i_ - start);
        const char* first = token.data();
        const char* last = first + token.size();
        if (integral) {
            if (negative) {
                std::int64_t v = 0;
                // An integer that does not fit falls through to the double below:
                // 18446744073709551615 is kept exactly, one more is rounded.
                if (std::from_chars(first, last, v).ec == std::errc()) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc()) {
                    out = v;
                    return true;
                }
            }
        }
        double v = 0;
        const auto result = std::from_chars(first, last, v);
        // from_chars reports too large and too small alike and leaves v unchanged, so the token
        // itself has to tell them apart.
        if (result.ec == std::errc::result_out_of_range)
            v = beyondLargest(token) ? std::numeric_limits<double>::infinity() : 0.0;
        else if (result.ec != std::errc() || result.ptr != last)
            return false;
        // The replacement values above carry no sign, so it is put back here; abs keeps a v that
        // is already negative from being turned positive.
        out = negative ? -std::abs(v) : v;
        return true;
    }

    // A view, not a copy: the text must outlive the parser.
    std::string_view s_;
    std::size_t i_ = 0;
    int maxDepth_;
    std::string idNumber_;
};

}  // namespace

std::optional<Document> read(std::string_view text, int maxDepth) {
    return Parser(text, maxDepth).run();
}

}  // namespace pelmar::JsonReader
