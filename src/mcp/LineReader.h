#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelmar {

// Splits a byte stream from a file descriptor into lines. The line feed that
// ends a line, and a carriage return right before it, are not part of it. A
// line longer than `maxLength` is dropped as it streams past, so a client
// cannot make us hold an unbounded line in memory.
class LineReader {
public:
    LineReader(int fd, std::size_t maxLength);

    // The next line, or nothing at the end of input (or a read error).
    std::optional<std::string> next();

private:
    int fd_;
    std::size_t maxLength_;
    std::string buffer_;     // bytes read but not yet handed out
    std::size_t scanned_ = 0;    // bytes of buffer_ known to hold no line feed
    bool skipping_ = false;      // inside an over-long line, up to its line feed
    bool ended_ = false;
};

// Whether the JSON text nests arrays and objects no deeper than `maxDepth`.
// Brackets inside strings do not count. Invalid JSON may pass: the parser
// rejects it afterwards.
bool nestsWithin(std::string_view json, int maxDepth);

}  // namespace pelmar
