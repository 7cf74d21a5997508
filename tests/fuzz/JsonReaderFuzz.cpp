// The tool server's JSON reader against nlohmann-json on the same bytes: both
// accept or both refuse, and accepted values are equal, apart from what the
// reader documents doing differently (bad UTF-8 and lone surrogates replaced,
// numbers beyond a double's range kept as infinity or zero, a depth limit).
#include "FuzzHarness.h"

#include "mcp/JsonReader.h"

#include <nlohmann/json.hpp>

namespace {

constexpr int kJsonReaderDepth = 64;

int jsonNesting(const nlohmann::json& value) {
    int deepest = 0;
    if (value.is_structured())
        for (const auto& item : value) deepest = std::max(deepest, jsonNesting(item));
    return value.is_structured() ? deepest + 1 : 0;
}

// Where the reader may accept what nlohmann refuses: bytes beyond ASCII,
// surrogate escapes and numbers that may overflow or underflow.
bool mayDeviate(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || c == 'e' || c == 'E') return true;
        if (c == '\\' && i + 2 < text.size() && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D'))
            return true;
    }
    std::size_t digits = 0;
    for (const char c : text) {
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits > 300) return true;
    }
    return false;
}

std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

PELMAR_FUZZ_HARNESS(json_reader) {
    using pelmar::fuzz::expect;
    const auto ours = pelmar::JsonReader::read(bytes, kJsonReaderDepth);
    const nlohmann::json theirs = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    const bool theyAccept = !theirs.is_discarded();

    // nlohmann ends its input at a NUL byte, which JSON does not.
    const bool nulFree = bytes.find('\0') == std::string_view::npos;
    if (theyAccept && nulFree && jsonNesting(theirs) <= kJsonReaderDepth) {
        expect(ours.has_value(), "what nlohmann reads within the depth limit is read");
        expect(jsonText(ours->value) == jsonText(theirs), "the same value as nlohmann",
               jsonText(ours->value) + "\n" + jsonText(theirs));
    }
    if (!ours) return;
    expect(jsonNesting(ours->value) <= kJsonReaderDepth, "nesting stays within the limit");
    expect(nulFree, "a NUL byte is refused");
    if (!theyAccept) expect(mayDeviate(bytes), "accepted only where a documented deviation may apply");

    // What was read writes out as JSON that reads back the same (infinity
    // aside, which JSON cannot hold and writes as null).
    const std::string written = jsonText(ours->value);
    const auto again = pelmar::JsonReader::read(written, kJsonReaderDepth);
    expect(again.has_value(), "the written value reads back", written);
    if (written.find("null") == std::string::npos || !mayDeviate(bytes))
        expect(jsonText(again->value) == written, "the written value reads back equal", written);

    // A number id keeps its text, which reads as the same number.
    if (ours->value.is_object() && ours->value.contains("id") && ours->value["id"].is_number()) {
        const auto id = pelmar::JsonReader::read(ours->idNumber, kJsonReaderDepth);
        expect(id && jsonText(id->value) == jsonText(ours->value["id"]), "the id's text reads as the id",
               ours->idNumber);
    }
}
