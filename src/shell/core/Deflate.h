#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pelmar {

// libdeflate's levels: 1 fastest, 12 smallest (0 stores).
inline constexpr int kDeflateStrongest = 12;

// Raw DEFLATE (RFC 1951) of `size` bytes at `level` (0 to 12) with
// libdeflate, which makes smaller output than zlib in a third to a half of
// its time. Unless `last`, the piece ends on a byte boundary with no final
// block, so pieces compressed apart (on several threads) join, in order,
// into one stream. Nothing when compression fails.
std::optional<std::vector<std::uint8_t>> deflatePiece(const std::uint8_t* data, std::size_t size, int level,
                                                      bool last);

}  // namespace pelmar
