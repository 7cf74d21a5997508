#pragma once

#include "platform/core/LargePages.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pelmar {

// libdeflate's levels: 1 fastest, 12 smallest (0 stores).
inline constexpr int kDeflateStrongest = 12;

// Deflated bytes in memory that was never cleared: for a screen's worth,
// clearing the room first would cost as much as writing it.
class DeflatedPiece {
public:
    DeflatedPiece(LargePages::Buffer buffer, std::size_t size) : buffer_(std::move(buffer)), size_(size) {}
    const std::uint8_t* data() const { return buffer_.get(); }
    std::size_t size() const { return size_; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size_; }

private:
    LargePages::Buffer buffer_;
    std::size_t size_;
};

// Raw DEFLATE (RFC 1951) of `size` bytes at `level` (0 to 12) with
// libdeflate, which makes smaller output than zlib in a third to a half of
// its time. Unless `last`, the piece ends on a byte boundary with no final
// block, so pieces compressed apart (on several threads) join, in order,
// into one stream. Nothing when compression fails.
std::optional<DeflatedPiece> deflatePiece(const std::uint8_t* data, std::size_t size, int level, bool last);

// Where the last block of a raw DEFLATE stream starts and where the stream
// ends, in bits from its first byte (least significant bit first).
struct DeflateBlockBounds {
    std::size_t lastStart = 0, end = 0;
    bool operator==(const DeflateBlockBounds&) const = default;
};

// Found by reading only the blocks' headers and codes, never writing the
// data out; nothing when the stream is malformed or cut short (what zlib's
// inflate would refuse).
std::optional<DeflateBlockBounds> deflateBlockBounds(const std::uint8_t* stream, std::size_t size);

}  // namespace pelmar
