/*
 * Cuts the bytes of a descriptor into lines through one buffer. next first looks for a line feed
 * in what is buffered, and only without one compacts the buffer and reads another chunk. The
 * position fields carry over between calls, so one reader should own the descriptor.
 */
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
        // Bytes already searched are passed over, so a line arriving in many chunks is not scanned
        // again from its start.
        const std::size_t end = buffer_.find('\n', start_ + scanned_);
        if (end != std::string::npos) {
            std::string line = buffer_.substr(start_, end - start_);
            start_ = end + 1;
            scanned_ = 0;
            // This line feed ends a line whose beginning was thrown away, so the rest goes too.
            if (skipping_) {
                skipping_ = false;
                continue;
            }
            return withoutCarriageReturn(std::move(line));
        }
        // Everything after start_ belongs to the current line. Dropping the
        // lines handed out once per read keeps splitting linear.
        buffer_.erase(0, start_);
        start_ = 0;
        scanned_ = buffer_.size();
        if (buffer_.size() > maxLength_) skipping_ = true;
        if (skipping_) {
            buffer_.clear();
            scanned_ = 0;
        }
        if (ended_) {
            // A last line without a line feed is still handed out; the call after it finds the
            // buffer empty and reports the end.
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
            // Going round once more lets the block above deliver what is still buffered.
            ended_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace pelmar
