#include "shell/core/Deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

namespace pelmar {

namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A raw DEFLATE stream's bits, least significant first, read at a position
// that only moves forward.
class DeflateBits {
public:
    DeflateBits(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // At least 56 bits from the position on; zeros past the end.
    std::uint64_t peek() const { return peekAt(pos); }
    std::uint64_t peekAt(std::size_t at) const {
        const std::size_t byte = at >> 3;
        std::uint64_t v = 0;
        if (std::endian::native == std::endian::little && byte + 8 <= size_)
            std::memcpy(&v, data_ + byte, 8);
        else
            for (std::size_t i = 0; i < 8 && byte + i < size_; ++i) v |= std::uint64_t(data_[byte + i]) << (8 * i);
        return v >> (at & 7);
    }
    std::size_t bitCount() const { return size_ * 8; }
    // Whether the position has gone past the last bit.
    bool over() const { return pos > bitCount(); }

    std::size_t pos = 0;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// A canonical Huffman code: codes up to kFast bits long come from one table
// lookup, longer ones (rare by frequency) are counted out bit by bit.
class DeflateCode {
public:
    static constexpr int kFast = 10;

    // From each symbol's code length; false for a set of lengths inflate
    // refuses: over-subscribed, or incomplete unless it is a single code of
    // one bit (and `partialOk`, as for literal/length and distance codes).
    // A set with no codes is accepted; every symbol read from it fails.
    bool build(const std::uint8_t* lengths, int n, bool partialOk) {
        count_.fill(0);
        for (int i = 0; i < n; ++i) ++count_[lengths[i]];
        count_[0] = 0;
        fast_.fill(0);
        int longest = 0, left = 1;
        for (int len = 1; len <= 15; ++len) {
            if (count_[len]) longest = len;
            left = (left << 1) - count_[len];
            if (left < 0) return false;
        }
        if (longest == 0) return true;
        if (left > 0 && (!partialOk || longest != 1)) return false;
        std::array<int, 16> offset{}, next{};
        for (int len = 1, code = 0; len < 15; ++len) {
            offset[len + 1] = offset[len] + count_[len];
            code = (code + count_[len]) << 1;
            next[len + 1] = code;
        }
        for (int sym = 0; sym < n; ++sym) {
            const int len = lengths[sym];
            if (len == 0) continue;
            symbols_[offset[len]++] = std::uint16_t(sym);
            const int code = next[len]++;
            if (len > kFast) continue;
            int reversed = 0;
            for (int i = 0; i < len; ++i) reversed |= ((code >> i) & 1) << (len - 1 - i);
            for (int k = reversed; k < (1 << kFast); k += 1 << len) fast_[k] = std::uint16_t(sym | len << 9);
        }
        return true;
    }

    // The symbol at the front of `bits` and its length in `used`; -1 when
    // they start no code.
    int decode(std::uint64_t bits, int& used) const {
        if (const int entry = fast_[bits & ((1u << kFast) - 1)]) {
            used = entry >> 9;
            return entry & 511;
        }
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= 15; ++len) {
            code |= int(bits >> (len - 1)) & 1;
            const int count = count_[len];
            if (code - count < first) {
                used = len;
                return symbols_[index + (code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::array<std::uint16_t, 1 << kFast> fast_{};  // symbol | length << 9; 0: longer or none
    std::array<int, 16> count_{};                    // codes per length
    std::array<std::uint16_t, 288> symbols_{};       // by length, then by symbol
};

constexpr std::array<std::uint16_t, 29> kDeflateLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                              15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                              67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kDeflateLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDeflateDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDeflateDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The fixed codes of block type 1: literal/length then distance.
const std::array<DeflateCode, 2>& fixedDeflateCodes() {
    static const std::array<DeflateCode, 2> codes = [] {
        std::array<std::uint8_t, 288> lengths{};
        for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        std::array<DeflateCode, 2> built;
        built[0].build(lengths.data(), 288, true);
        lengths.fill(5);
        built[1].build(lengths.data(), 32, true);
        return built;
    }();
    return codes;
}

// Reads a dynamic block's code lengths and builds its two codes from them.
bool readDynamicCodes(DeflateBits& in, DeflateCode& litlen, DeflateCode& distance) {
    std::uint64_t bits = in.peek();
    const int nlen = int(bits & 31) + 257, ndist = int(bits >> 5 & 31) + 1, ncode = int(bits >> 10 & 15) + 4;
    in.pos += 14;
    if (nlen > 286 || ndist > 30) return false;
    static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> codeLengths{};
    for (int i = 0; i < ncode; ++i, in.pos += 3) codeLengths[kOrder[i]] = std::uint8_t(in.peek() & 7);
    DeflateCode lengthCode;
    if (!lengthCode.build(codeLengths.data(), 19, false)) return false;

    std::array<std::uint8_t, 286 + 30> lengths{};
    const int total = nlen + ndist;
    for (int n = 0; n < total;) {
        if (in.over()) return false;
        bits = in.peek();
        int used = 0;
        const int sym = lengthCode.decode(bits, used);
        if (sym < 0) return false;
        in.pos += used;
        bits >>= used;
        if (sym < 16) {
            lengths[n++] = std::uint8_t(sym);
            continue;
        }
        std::uint8_t value = 0;
        int repeat = 0;
        if (sym == 16) {
            if (n == 0) return false;
            value = lengths[n - 1];
            repeat = 3 + int(bits & 3), in.pos += 2;
        } else if (sym == 17) {
            repeat = 3 + int(bits & 7), in.pos += 3;
        } else {
            repeat = 11 + int(bits & 127), in.pos += 7;
        }
        if (n + repeat > total) return false;
        std::fill_n(lengths.begin() + n, repeat, value);
        n += repeat;
    }
    if (lengths[256] == 0) return false;  // no end-of-block code
    return litlen.build(lengths.data(), nlen, true) && distance.build(lengths.data() + nlen, ndist, true);
}

// Walks a compressed block's symbols up to and past its end-of-block code.
// `produced` counts the bytes the stream stands for so far, so that a
// distance reaching before its start is refused as inflate refuses it.
bool walkDeflateSymbols(DeflateBits& in, const DeflateCode& litlen, const DeflateCode& distance,
                        std::size_t& produced) {
    // Kept in registers: the bits from `pos` on, `avail` of them valid.
    std::size_t pos = in.pos, out = produced;
    const std::size_t limit = in.bitCount();
    std::uint64_t bits = 0;
    int avail = 0;
    for (;;) {
        if (avail < 15) {  // the longest code
            if (pos > limit) return false;
            bits = in.peekAt(pos);
            avail = 56;
        }
        int used = 0;
        int sym = litlen.decode(bits, used);
        if (sym < 0) return false;
        bits >>= used, avail -= used, pos += std::size_t(used);
        if (sym < 256) {
            ++out;
            continue;
        }
        if (sym == 256) break;
        sym -= 257;
        if (sym >= 29) return false;
        if (avail < 33) {  // the longest rest of a match: 5 + 15 + 13
            if (pos > limit) return false;
            bits = in.peekAt(pos);
            avail = 56;
        }
        const int lengthExtra = kDeflateLengthExtra[sym];
        const std::size_t length = kDeflateLengthBase[sym] + (bits & ((1u << lengthExtra) - 1));
        bits >>= lengthExtra;
        const int dsym = distance.decode(bits, used);
        if (dsym < 0 || dsym >= 30) return false;
        bits >>= used;
        const int distanceExtra = kDeflateDistanceExtra[dsym];
        const std::size_t dist = kDeflateDistanceBase[dsym] + (bits & ((1u << distanceExtra) - 1));
        bits >>= distanceExtra;
        const int rest = lengthExtra + used + distanceExtra;
        avail -= rest, pos += std::size_t(rest);
        if (dist > out) return false;
        out += length;
    }
    in.pos = pos;
    produced = out;
    return true;
}

}  // namespace

std::optional<DeflateBlockBounds> deflateBlockBounds(const std::uint8_t* stream, std::size_t size) {
    DeflateBits in(stream, size);
    DeflateCode litlen, distance;
    std::size_t produced = 0;
    for (;;) {
        const std::size_t start = in.pos;
        const std::uint64_t header = in.peek();
        const bool final = header & 1;
        in.pos += 3;
        switch (header >> 1 & 3) {
        case 0: {  // stored: from the next byte, its length and that length's complement
            in.pos = (in.pos + 7) & ~std::size_t(7);
            if (in.pos + 32 > size * 8) return std::nullopt;
            const std::uint64_t lengths = in.peek();
            const std::size_t length = lengths & 0xffff;
            if (length != (~lengths >> 16 & 0xffff)) return std::nullopt;
            in.pos += 32 + length * 8;
            produced += length;
            break;
        }
        case 1: {
            const auto& fixed = fixedDeflateCodes();
            if (!walkDeflateSymbols(in, fixed[0], fixed[1], produced)) return std::nullopt;
            break;
        }
        case 2:
            if (!readDynamicCodes(in, litlen, distance) || !walkDeflateSymbols(in, litlen, distance, produced))
                return std::nullopt;
            break;
        default:
            return std::nullopt;
        }
        if (in.over()) return std::nullopt;
        if (final) return DeflateBlockBounds{start, in.pos};
    }
}

std::optional<DeflatedPiece> deflatePiece(const std::uint8_t* data, std::size_t size, int level, bool last) {
    try {
        const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
            libdeflate_alloc_compressor(std::clamp(level, 0, kDeflateStrongest)));
        if (!compressor) return std::nullopt;
        // Room for the empty stored block a piece ends with.
        const std::size_t room = libdeflate_deflate_compress_bound(compressor.get(), size) + 8;
        // Room for the worst case, of which a screen's picture fills a few
        // per cent: from the heap, whose pages are handed over (and cleared)
        // as they are written, where a huge page is cleared whole for its
        // first byte.
        LargePages::Buffer out(new (std::nothrow) std::uint8_t[room], LargePages::Release{});
        if (!out) return std::nullopt;
        const std::size_t written = libdeflate_deflate_compress(compressor.get(), data, size, out.get(), room);
        if (written == 0) return std::nullopt;
        if (last) return DeflatedPiece(std::move(out), written);
        // libdeflate always ends on a final block: clear that block's final
        // bit, then close with an empty stored block (three zero bits, the
        // padding to a byte, then length 0 and its complement), as a zlib
        // full flush does.
        const std::optional<DeflateBlockBounds> bounds = deflateBlockBounds(out.get(), written);
        if (!bounds) return std::nullopt;
        out[bounds->lastStart / 8] &= static_cast<std::uint8_t>(~(1u << (bounds->lastStart % 8)));
        std::size_t length = (bounds->end + 7) / 8;
        const std::size_t used = bounds->end % 8;
        if (used != 0) out[length - 1] &= static_cast<std::uint8_t>((1u << used) - 1);  // padding is zero
        if (used == 0 || used > 5) out[length++] = 0;                                  // the header's bits spill over
        for (const std::uint8_t b : {0x00, 0x00, 0xff, 0xff}) out[length++] = b;
        return DeflatedPiece(std::move(out), length);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace pelmar
