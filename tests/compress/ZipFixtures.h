#pragma once

// Zip archives written byte by byte, so that a test can give entries any
// name, mode or declared size, as a hostile archive would.
#include <QByteArray>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace pelmar::test {

struct ZipFixtureEntry {
    QByteArray name;
    QByteArray data{};  // stored as it is unless `deflated` is given
    std::uint32_t mode = 0100644;
    std::optional<QByteArray> deflated{};  // raw DEFLATE of `size` bytes with `crc`
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
};

inline void little(QByteArray& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(char((value >> (8 * i)) & 0xff));
}

inline QByteArray zipArchive(const std::vector<ZipFixtureEntry>& entries) {
    QByteArray out, central;
    for (const ZipFixtureEntry& e : entries) {
        const bool deflate = e.deflated.has_value();
        const QByteArray& body = deflate ? *e.deflated : e.data;
        const std::uint32_t crc =
            deflate ? e.crc : std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size())));
        const std::uint32_t size = deflate ? e.size : std::uint32_t(e.data.size());
        const auto offset = std::uint32_t(out.size());
        const auto common = [&](QByteArray& h) {
            little(h, 20, 2);                    // version needed
            little(h, 0, 2);                     // flags
            little(h, deflate ? 8 : 0, 2);       // method
            little(h, 0x6000, 2);                // 12:00
            little(h, (45 << 9) | (3 << 5) | 7, 2);  // 2025-03-07
            little(h, crc, 4);
            little(h, std::uint32_t(body.size()), 4);
            little(h, size, 4);
            little(h, std::uint32_t(e.name.size()), 2);
            little(h, 0, 2);                     // extra field
        };
        little(out, 0x04034b50, 4);
        common(out);
        out += e.name + body;
        little(central, 0x02014b50, 4);
        little(central, (3 << 8) | 20, 2);       // made on Unix
        common(central);
        little(central, 0, 2);                   // comment
        little(central, 0, 2);                   // disk
        little(central, 0, 2);                   // internal attributes
        little(central, std::uint64_t(e.mode) << 16, 4);
        little(central, offset, 4);
        central += e.name;
    }
    const auto at = std::uint32_t(out.size());
    out += central;
    little(out, 0x06054b50, 4);
    little(out, 0, 4);
    little(out, entries.size(), 2);
    little(out, entries.size(), 2);
    little(out, std::uint32_t(central.size()), 4);
    little(out, at, 4);
    little(out, 0, 2);
    return out;
}

// One mebibyte of zeros deflated, on its own (`primed` false) or after
// earlier zeros: the second kind repeats into a stream of any length.
inline QByteArray deflatedZeros(bool primed) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    if (primed) deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(zeros.constData()), 32768);
    QByteArray out(64 << 10, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
    zs.avail_in = uInt(zeros.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_SYNC_FLUSH);  // ends on a byte, the block not final
    out.truncate(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// A bomb: `mebibytes` MiB of zeros in about a thousandth of that.
inline ZipFixtureEntry zeroBomb(const QByteArray& name, std::uint32_t mebibytes) {
    QByteArray stream = deflatedZeros(false);
    const QByteArray next = deflatedZeros(true);
    stream.reserve(stream.size() + next.size() * qsizetype(mebibytes));
    for (std::uint32_t i = 1; i < mebibytes; ++i) stream += next;
    stream += QByteArray("\x03\x00", 2);  // an empty final block
    const QByteArray zeros(1 << 20, '\0');
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(zeros.size()));
    const uLong one = crc;
    for (std::uint32_t i = 1; i < mebibytes; ++i) crc = crc32_combine(crc, one, 1 << 20);
    return {name, {}, 0100644, stream, mebibytes << 20, std::uint32_t(crc)};
}

}  // namespace pelmar::test
