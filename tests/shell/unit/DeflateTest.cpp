/*
 * Checks deflatePiece and deflateBlockBounds with zlib as the independent judge. Inputs come from
 * deflateInput and generators with fixed seeds, so each run sees the same bytes. The first test
 * compresses slices of one input apart, joins them and has zlib inflate the result. The second
 * gathers streams from deflatePiece and from zlib, then compares the block bounds found with those
 * zlib reports, also after damage, and expects none for truncated streams.
 */
#include "shell/core/Deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <bit>
#include <random>

using namespace pelmar;

namespace pelmar {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// DeflateBlockBounds; a mismatch then prints the two bit positions.
void PrintTo(const DeflateBlockBounds& bounds, std::ostream* os) {
    *os << "{last block at bit " << bounds.lastStart << ", end at bit " << bounds.end << "}";
}
}  // namespace pelmar

namespace {

// Bytes of four kinds: noise, long runs, short repeats with noise, and
// skewed noise (a few common bytes, many rare ones: codes up to 15 bits).
std::vector<std::uint8_t> deflateInput(int kind, std::size_t size, std::mt19937& rng) {
    std::vector<std::uint8_t> data(size);
    // In the last kind the count of trailing zero bits picks the upper half of the byte, each
    // count up to 14 being half as likely as the one before. The bit set by 0x8000 caps the count
    // at 15, so the largest byte is 15 * 16 + 2 = 242.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = kind == 0   ? std::uint8_t(rng())
                  : kind == 1 ? std::uint8_t(i / 1000 % 7)
                  : kind == 2 ? std::uint8_t(i % 300 < 200 ? i % 5 : rng() % 4)
                              : std::uint8_t(std::countr_zero(rng() | 0x8000u) * 16 + rng() % (1 + i % 3));
    return data;
}

std::optional<std::vector<std::uint8_t>> inflated(const std::vector<std::uint8_t>& stream, std::size_t expected) {
    // The spare bytes let a stream that yields slightly too much come back longer than expected
    // and fail the comparison; one that overruns them as well returns nothing.
    std::vector<std::uint8_t> out(expected + 16);
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
    zs.next_in = const_cast<Bytef*>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&zs, Z_FINISH);
    const bool whole = status == Z_STREAM_END && zs.avail_in == 0;  // nothing after the final block
    out.resize(zs.total_out);
    inflateEnd(&zs);
    if (!whole) return std::nullopt;
    return out;
}

TEST(Deflate, PiecesCompressedApartJoinIntoOneStream) {
    const struct {
        int kind;
        std::size_t size;
        int pieces;
        int level;
    } kDeflateCases[] = {
        {0, 100000, 3, 1},   {1, 600000, 4, 5},  {2, 250000, 5, 12}, {0, 70000, 2, 0},  // stored blocks
        {1, 10, 3, 6},       {2, 1, 1, 9},       {2, 333333, 7, 2},  {1, 2000000, 2, 12},
    };
    std::mt19937 rng(5);
    for (const auto& c : kDeflateCases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.size << " bytes, " << c.pieces
                                        << " pieces, level " << c.level);
        const std::vector<std::uint8_t> data = deflateInput(c.kind, c.size, rng);
        std::vector<std::uint8_t> stream;
        for (int i = 0; i < c.pieces; ++i) {
            // Integer bounds leave neither gap nor overlap: 10 bytes in 3 pieces become 0 to 3, 3
            // to 6 and 6 to 10.
            const std::size_t from = c.size * i / c.pieces, to = c.size * (i + 1) / c.pieces;
            // Only the last piece closes the stream. A final block in an earlier one would stop
            // inflate there with input left, which inflated answers with nothing.
            const auto piece = deflatePiece(data.data() + from, to - from, c.level, i + 1 == c.pieces);
            ASSERT_TRUE(piece);
            stream.insert(stream.end(), piece->begin(), piece->end());
        }
        const auto back = inflated(stream, c.size);
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == data);
    }
}

// The reference for deflateBlockBounds: zlib inflating the whole stream
// block by block, noting where each block ends.
std::optional<DeflateBlockBounds> zlibBlockBounds(const std::vector<std::uint8_t>& stream) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
    std::vector<std::uint8_t> sink(1 << 16);
    zs.next_in = const_cast<Bytef*>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    DeflateBlockBounds bounds;
    int status = Z_OK;
    while (status == Z_OK) {
        zs.next_out = sink.data();
        zs.avail_out = static_cast<uInt>(sink.size());
        status = inflate(&zs, Z_BLOCK);
        // 128 marks a stop at a block's end, 64 that this block was the last, and the low three
        // bits count the unused bits of the last byte taken: 3 bytes with 5 unused give 24 - 5 =
        // 19. Each boundary before the last block overwrites lastStart; a stream of one block has
        // none, so lastStart keeps its default.
        if (status == Z_OK && (zs.data_type & 128)) {
            const std::size_t bit = std::size_t(zs.total_in) * 8 - std::size_t(zs.data_type & 7);
            (zs.data_type & 64 ? bounds.end : bounds.lastStart) = bit;
        }
        if (status == Z_BUF_ERROR && zs.avail_in == 0) break;
    }
    inflateEnd(&zs);
    // Input left over after the final block is accepted here, unlike in inflated: a flipped bit
    // can end the stream early, and its bounds still count.
    if (status != Z_STREAM_END) return std::nullopt;
    return bounds;
}

// zlib's raw deflate with a strategy of its own (fixed codes, runs only) and
// a full flush midway: empty stored blocks between the others.
std::vector<std::uint8_t> zlibDeflated(const std::vector<std::uint8_t>& data, int level, int strategy) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // deflateBound allows for a single finishing call; the extra 64 bytes leave room for what the
    // flush adds.
    std::vector<std::uint8_t> out(deflateBound(&zs, uLong(data.size())) + 64);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const std::size_t half = data.size() / 2;
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = uInt(half);
    EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
    // next_in has already moved on to the second half, so only the count is set again.
    zs.avail_in = uInt(data.size() - half);
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(Deflate, BlockBoundsAgreeWithInflate) {
    // libdeflate at every level on every kind of input (stored, fixed and
    // dynamic blocks, one or many), and zlib's own fixed, run and flushed
    // streams.
    struct Stream {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Stream> streams;
    std::mt19937 rng(11);
    const std::array<std::size_t, 3> kBoundsSizes = {40, 90000, 400000};
    for (int kind = 0; kind < 4; ++kind)
        for (const std::size_t size : kBoundsSizes) {
            const std::vector<std::uint8_t> data = deflateInput(kind, size, rng);
            for (int level = 0; level <= kDeflateStrongest; ++level) {
                if (size > 100000 && level % 6 > 1) continue;  // keeps the test quick
                const auto piece = deflatePiece(data.data(), data.size(), level, true);
                ASSERT_TRUE(piece);
                streams.push_back({"libdeflate kind " + std::to_string(kind) + ", " + std::to_string(size) +
                                       " bytes, level " + std::to_string(level),
                                   {piece->begin(), piece->end()}});
            }
            for (const int strategy : {Z_FIXED, Z_RLE, Z_DEFAULT_STRATEGY})
                streams.push_back({"zlib kind " + std::to_string(kind) + ", " + std::to_string(size) +
                                       " bytes, strategy " + std::to_string(strategy),
                                   zlibDeflated(data, strategy == Z_RLE ? 1 : 6, strategy)});
        }
    streams.push_back({"stored, empty", {0x01, 0x00, 0x00, 0xff, 0xff}});

    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.name);
        const std::vector<std::uint8_t>& bytes = stream.bytes;
        const auto expected = zlibBlockBounds(bytes);
        ASSERT_TRUE(expected);
        EXPECT_EQ(deflateBlockBounds(bytes.data(), bytes.size()), expected);
        // Cut short anywhere: nothing.
        for (const std::size_t cut : {std::size_t(0), std::size_t(1), bytes.size() / 2, bytes.size() - 1}) {
            // min keeps the cut below the full length: the five-byte stream is tried with 0, 1, 2
            // and 4 bytes.
            EXPECT_EQ(deflateBlockBounds(bytes.data(), std::min(cut, bytes.size() - 1)), std::nullopt) << cut;
        }
        // One bit flipped: the walker refuses what inflate refuses, and
        // otherwise finds the same bounds.
        std::vector<std::uint8_t> damaged = bytes;
        for (int i = 0; i < 12; ++i) {
            const std::size_t bit = rng() % (bytes.size() * 8);
            damaged[bit / 8] ^= std::uint8_t(1u << (bit % 8));
            EXPECT_EQ(deflateBlockBounds(damaged.data(), damaged.size()), zlibBlockBounds(damaged)) << "bit " << bit;
            // Putting the byte back keeps the damage to one bit per round instead of letting it
            // add up.
            damaged[bit / 8] = bytes[bit / 8];
        }
    }
}

}  // namespace
