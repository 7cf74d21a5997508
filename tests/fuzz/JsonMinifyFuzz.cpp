// The JSON minifier: nlohmann-json reads its output as it reads the input
// (the same value, or a refusal of both), it answers for every document it
// should, and the output is never longer than the input and its line feed.
#include "FuzzHarness.h"

#include "compress/core/TextCompression.h"

#include <nlohmann/json.hpp>

namespace {

int minifiedNesting(const nlohmann::json& value) {
    int deepest = 0;
    if (value.is_structured())
        for (const auto& item : value) deepest = std::max(deepest, minifiedNesting(item));
    return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace

PELMAR_FUZZ_HARNESS(json_minify) {
    using pelmar::fuzz::expect;
    const QByteArray input(bytes.data(), qsizetype(bytes.size()));
    const auto minified = pelmar::Capture::minifyJSON(input);
    const nlohmann::json source = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);

    // nlohmann ends its input at a NUL byte, which JSON does not.
    const bool nulFree = !input.contains('\0');
    if (nulFree && !source.is_discarded() && !input.startsWith("\xef\xbb\xbf") && minifiedNesting(source) <= 512)
        expect(minified.has_value(), "a JSON document is minified");
    if (!minified) return;
    expect(minified->size() <= input.size() + 1, "never longer than the source and a line feed");
    expect(minified->endsWith('\n'), "ends with a line feed");
    expect(nulFree, "a NUL byte is refused");
    const nlohmann::json result = nlohmann::json::parse(minified->begin(), minified->end(), nullptr, false);
    expect(result.is_discarded() == source.is_discarded(), "read alike by nlohmann", minified->toStdString());
    if (!source.is_discarded())
        expect(result == source && result.dump() == source.dump(), "the same value", minified->toStdString());
    const auto twice = pelmar::Capture::minifyJSON(*minified);
    expect(twice && *twice == *minified, "minified output is minified already", minified->toStdString());
}
