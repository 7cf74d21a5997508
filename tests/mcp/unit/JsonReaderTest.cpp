// What the request reader accepts, replaces and refuses.
#include "mcp/JsonReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelmar::test {
namespace {

using Json = nlohmann::json;

// Feeds texts to JsonReader::read with a depth limit of 64 and compares what comes back with the
// expected outcome. A table covers single texts, each with either the exact JSON value or a
// refusal. Two further tests cover the nesting limit and the idNumber text that the reader returns
// beside the parsed value.
struct ReadCase {
    // Becomes the suffix of the GoogleTest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    std::optional<Json> value;  // nothing: refused
};

class JsonReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JsonReading, ReadsAsExpected) {
    const ReadCase& c = GetParam();
    const auto document = JsonReader::read(c.text, 64);
    // Has to stop on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(document.has_value(), c.value.has_value()) << c.text;
    if (!c.value) return;
    EXPECT_EQ(document->value, *c.value) << document->value.dump();
    // Equality in nlohmann::json converts between number kinds, so -25 equals -25.0. Only the type
    // shows whether an integer stayed an integer or became a double.
    EXPECT_EQ(document->value.type(), c.value->type()) << document->value.dump();
}

const double kInf = std::numeric_limits<double>::infinity();

// The number of U+FFFD depends on how far a sequence was valid. E2 82 is a good start cut short
// and gives one, while in C0 AF, ED A0 80 and F4 90 80 80 each byte is replaced, giving two, three
// and four. In HighThenPair the first D800 has no partner and is replaced, and the next two
// escapes form U+10000, or F0 90 80 80. Literals such as "\xff" "b" are split because a hex escape
// would take in the b as another digit. Escapes passes its length, 11, because the string ends in
// a NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonReading,
    ::testing::Values(
        // Numbers: 64-bit integers stay integers, the rest become doubles;
        // beyond a double's range is infinity of its sign, below it zero.
        ReadCase{"UnsignedInteger", "18446744073709551615", Json(18446744073709551615ull)},
        ReadCase{"NegativeInteger", "-9223372036854775808", Json(std::int64_t(-9223372036854775807LL - 1))},
        ReadCase{"NegativeZero", "-0", Json(std::int64_t(0))},
        ReadCase{"IntegerBeyond64Bits", "123456789012345678901234567890", Json(1.2345678901234568e29)},
        ReadCase{"Fraction", "-2.5e1", Json(-25.0)},
        ReadCase{"Overflow", "1e400", Json(kInf)},
        ReadCase{"NegativeOverflow", "-1E+400", Json(-kInf)},
        ReadCase{"LongOverflow", "0.00001e99999999999999999999999", Json(kInf)},
        ReadCase{"IntegerOverflow", "1" + std::string(400, '0'), Json(kInf)},
        ReadCase{"Underflow", "1e-400", Json(0.0)},
        ReadCase{"UnderflowFraction", "-0.000001e-400", Json(-0.0)},
        ReadCase{"NumberInObject", R"({"a":[1e400,-1e400]})", Json{{"a", Json::array({kInf, -kInf})}}},
        // Strings: invalid UTF-8 and lone surrogates become U+FFFD.
        ReadCase{"ValidUtf8Kept", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", Json("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")},
        ReadCase{"StrayByte", "\"a\xff" "b\"", Json("a\xef\xbf\xbd" "b")},
        ReadCase{"TruncatedSequence", "\"a\xe2\x82\"", Json("a\xef\xbf\xbd")},
        ReadCase{"Overlong", "\"\xc0\xaf\"", Json("\xef\xbf\xbd\xef\xbf\xbd")},
        ReadCase{"EncodedSurrogate", "\"\xed\xa0\x80\"", Json("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
        ReadCase{"BeyondUnicode", "\"\xf4\x90\x80\x80\"", Json("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
        ReadCase{"SurrogatePair", R"("\ud83d\ude00")", Json("\xf0\x9f\x98\x80")},
        ReadCase{"LoneHigh", R"("\ud800")", Json("\xef\xbf\xbd")},
        ReadCase{"LoneLow", R"("\udc00x")", Json("\xef\xbf\xbdx")},
        ReadCase{"HighThenOther", R"("\ud800\u0041")", Json("\xef\xbf\xbd" "A")},
        ReadCase{"HighThenPair", R"("\ud800\ud800\udc00")", Json("\xef\xbf\xbd\xf0\x90\x80\x80")},
        ReadCase{"Escapes", R"("\"\\\/\b\f\n\r\t\u00e9\u0000")", Json(std::string("\"\\/\b\f\n\r\t\xc3\xa9\0", 11))},
        ReadCase{"RepeatedKeyKeepsLast", R"({"a":1,"a":2})", Json::parse(R"({"a":2})")},
        ReadCase{"Whitespace", " \t\r\n[ true , false , null ] ", Json::parse("[true,false,null]")},
        // Everything else stays strict.
        ReadCase{"Empty", "", std::nullopt},
        ReadCase{"TrailingComma", "[1,]", std::nullopt},
        ReadCase{"LeadingZero", "01", std::nullopt},
        ReadCase{"BareFraction", "1.", std::nullopt},
        ReadCase{"BareMinus", "-", std::nullopt},
        ReadCase{"PlusSign", "+1", std::nullopt},
        ReadCase{"Infinity", "Infinity", std::nullopt},
        ReadCase{"RawControlCharacter", "\"a\nb\"", std::nullopt},
        ReadCase{"BadEscape", R"("\x41")", std::nullopt},
        ReadCase{"ShortUnicodeEscape", R"("\u12")", std::nullopt},
        ReadCase{"HighThenBadEscape", R"("\ud800\u12G4")", std::nullopt},
        ReadCase{"Unterminated", "\"abc", std::nullopt},
        ReadCase{"InvalidByteOutsideString", "[1]\xff", std::nullopt},
        ReadCase{"TwoValues", "1 2", std::nullopt},
        ReadCase{"BadLiteral", "tru", std::nullopt},
        ReadCase{"KeyNotString", "{1:2}", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Sixty-four open arrays are the deepest accepted and the sixty-fifth is refused, so the limit is
// inclusive.
TEST(JsonReading, DepthIsBounded) {
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
    };
    EXPECT_TRUE(JsonReader::read(nested(64), 64));
    EXPECT_FALSE(JsonReader::read(nested(65), 64));
    // These brackets are never closed, so the text is malformed at any limit. What counts is that
    // the reader comes back with a refusal, where one recursing a million levels deep could run
    // out of stack.
    EXPECT_FALSE(JsonReader::read(std::string(1'000'000, '['), 64));
    EXPECT_TRUE(JsonReader::read("\"" + nested(500) + "\"", 64)) << "brackets in strings do not count";
}

TEST(JsonReading, KeepsTheTextOfANumberId) {
    struct Case {
        std::string text;
        // Empty unless the outermost value is an object whose id is a number.
        std::string idNumber;
    };
    // As a double, the 30-digit id would come back as 1.2345678901234568e29, and -1e400 would be
    // an infinity, which nlohmann::json writes as null. The kept text is exact, so 1.50 retains
    // its last zero but not the spaces around it. With a repeated id the last one decides: 7
    // followed by "seven" leaves nothing.
    const Case cases[] = {
        {R"({"id":123456789012345678901234567890,"method":"x"})", "123456789012345678901234567890"},
        {R"({"id":-1e400})", "-1e400"},
        {R"({"id": 1.50 })", "1.50"},
        {R"({"id":"7"})", ""},
        {R"({"id":7,"id":"seven"})", ""},
        {R"({"p":{"id":7}})", ""},
        {R"([7])", ""},
    };
    for (const Case& c : cases) {
        const auto document = JsonReader::read(c.text, 64);
        ASSERT_TRUE(document) << c.text;
        EXPECT_EQ(document->idNumber, c.idNumber) << c.text;
    }
}

}  // namespace
}  // namespace pelmar::test
