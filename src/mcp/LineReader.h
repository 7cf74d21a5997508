#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pelmar {

// Splits a byte stream from a file descriptor into lines. The line feed that
// ends a line, and a carriage return right before it, are not part of it. A
// line longer than `maxLength` is dropped as it streams past, so a client
// cannot make us hold an unbounded line in memory. Reads only when the lines
// already buffered are used up, so a caller that stops asking stops reading.
class LineReader {
public:
    LineReader(int fd, std::size_t maxLength);

    // The next line, or nothing at the end of input (or a read error).
    std::optional<std::string> next();

private:
    int fd_;
    std::size_t maxLength_;
    std::string buffer_;        // bytes read; those before start_ are handed out
    std::size_t start_ = 0;     // where the current line begins
    std::size_t scanned_ = 0;   // bytes after start_ known to hold no line feed
    bool skipping_ = false;     // inside an over-long line, up to its line feed
    bool ended_ = false;
};

}  // namespace pelmar
