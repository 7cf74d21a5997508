#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Reads the JSON text of one request: strict JSON, except where a client's
// bytes still deserve an answer.
// - Bytes inside strings that are not UTF-8 become U+FFFD, one for each
//   maximal ill-formed part; a \u escape of a lone surrogate becomes U+FFFD.
// - A number beyond the range of a double becomes infinity of its sign, so it
//   reads as out of range, not as a parse error; one below the smallest
//   becomes zero.
// - Integers keep 64 bits (unsigned when not negative, as nlohmann does);
//   longer ones become doubles.
// - A repeated object key keeps its last value.
// Arrays and objects nest at most `maxDepth` deep; a deeper text is refused.
namespace pelmar::JsonReader {

struct Document {
    nlohmann::json value;
    // When the value is an object whose "id" member is a number: that number
    // as written, since a double cannot hold every id exactly.
    std::string idNumber;
};

std::optional<Document> read(std::string_view text, int maxDepth);

}  // namespace pelmar::JsonReader
