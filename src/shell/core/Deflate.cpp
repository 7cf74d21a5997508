#include "shell/core/Deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

namespace pelmar {

namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The bit at which the last block of a raw DEFLATE stream starts, and the
// bit where the stream ends; found by walking its blocks with zlib.
struct BlockBounds {
    std::size_t lastStart = 0, end = 0;
};

std::optional<BlockBounds> blockBounds(const std::uint8_t* stream, std::size_t size) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
    std::array<std::uint8_t, 1 << 16> sink;
    zs.next_in = const_cast<Bytef*>(stream);
    zs.avail_in = static_cast<uInt>(size);
    BlockBounds bounds;
    int status = Z_OK;
    while (status == Z_OK) {
        zs.next_out = sink.data();
        zs.avail_out = static_cast<uInt>(sink.size());
        status = inflate(&zs, Z_BLOCK);
        // Stopped after an end-of-block code: the next block starts here,
        // or the stream ends here when that block was the last.
        if (status == Z_OK && (zs.data_type & 128)) {
            const std::size_t bit = std::size_t(zs.total_in) * 8 - std::size_t(zs.data_type & 7);
            (zs.data_type & 64 ? bounds.end : bounds.lastStart) = bit;
        }
        if (status == Z_BUF_ERROR && zs.avail_in == 0) break;  // cut short
    }
    inflateEnd(&zs);
    if (status != Z_STREAM_END || bounds.end == 0) return std::nullopt;
    return bounds;
}

}  // namespace

std::optional<DeflatedPiece> deflatePiece(const std::uint8_t* data, std::size_t size, int level, bool last) {
    try {
        const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
            libdeflate_alloc_compressor(std::clamp(level, 0, kDeflateStrongest)));
        if (!compressor) return std::nullopt;
        // Room for the empty stored block a piece ends with.
        const std::size_t room = libdeflate_deflate_compress_bound(compressor.get(), size) + 8;
        LargePages::Buffer out = LargePages::allocate(room);
        if (!out) return std::nullopt;
        const std::size_t written = libdeflate_deflate_compress(compressor.get(), data, size, out.get(), room);
        if (written == 0) return std::nullopt;
        if (last) return DeflatedPiece(std::move(out), written);
        // libdeflate always ends on a final block: clear that block's final
        // bit, then close with an empty stored block (three zero bits, the
        // padding to a byte, then length 0 and its complement), as a zlib
        // full flush does.
        const std::optional<BlockBounds> bounds = blockBounds(out.get(), written);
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
