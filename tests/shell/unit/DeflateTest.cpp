#include "shell/core/Deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

using namespace pelmar;

namespace {

// Bytes of three kinds: noise, long runs, and short repeats with noise.
std::vector<std::uint8_t> deflateInput(int kind, std::size_t size, std::mt19937& rng) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = kind == 0 ? std::uint8_t(rng()) : kind == 1 ? std::uint8_t(i / 1000 % 7) : std::uint8_t(i % 300 < 200 ? i % 5 : rng() % 4);
    return data;
}

std::optional<std::vector<std::uint8_t>> inflated(const std::vector<std::uint8_t>& stream, std::size_t expected) {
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
            const std::size_t from = c.size * i / c.pieces, to = c.size * (i + 1) / c.pieces;
            const auto piece = deflatePiece(data.data() + from, to - from, c.level, i + 1 == c.pieces);
            ASSERT_TRUE(piece);
            stream.insert(stream.end(), piece->begin(), piece->end());
        }
        const auto back = inflated(stream, c.size);
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == data);
    }
}

}  // namespace
