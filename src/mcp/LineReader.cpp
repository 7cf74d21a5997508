#include "mcp/LineReader.h"

#include <cerrno>
#include <unistd.h>

namespace pelmar {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::string withoutCarriageReturn(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

LineReader::LineReader(int fd, std::size_t maxLength) : fd_(fd), maxLength_(maxLength) {}

std::optional<std::string> LineReader::next() {
    for (;;) {
        const std::size_t end = buffer_.find('\n', scanned_);
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            scanned_ = 0;
            if (skipping_) {
                skipping_ = false;
                continue;
            }
            return withoutCarriageReturn(std::move(line));
        }
        // Everything buffered belongs to the current line.
        scanned_ = buffer_.size();
        if (buffer_.size() > maxLength_) skipping_ = true;
        if (skipping_) {
            buffer_.clear();
            scanned_ = 0;
        }
        if (ended_) {
            if (buffer_.empty()) return std::nullopt;
            std::string last = std::move(buffer_);
            buffer_.clear();
            scanned_ = 0;
            return withoutCarriageReturn(std::move(last));
        }

        char chunk[kChunk];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool nestsWithin(std::string_view json, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : json) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maxDepth) return false;
            break;
        case ']':
        case '}': --depth; break;
        default: break;
        }
    }
    return true;
}

}  // namespace pelmar
