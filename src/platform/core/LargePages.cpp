#include "platform/core/LargePages.h"

#include <limits>
#include <new>
#include <sys/mman.h>

namespace pelmar::LargePages {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t roundUp(std::size_t bytes, std::size_t to) { return (bytes + to - 1) / to * to; }

// A mapping of whole huge pages holding `bytes`, starting on a huge-page
// boundary, advised to use huge pages. Null, with `mapped` 0, on failure.
std::uint8_t* mapLarge(std::size_t bytes, std::size_t& mapped) {
    mapped = 0;
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePage) return nullptr;
    const std::size_t wanted = roundUp(bytes, kHugePage);
    // Over by one huge page, so that an aligned start can be cut out of it.
    const std::size_t span = wanted + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* begin = static_cast<std::uint8_t*>(raw);
    const auto address = reinterpret_cast<std::uintptr_t>(begin);
    std::uint8_t* aligned = begin + (roundUp(address, kHugePage) - address);
    if (aligned > begin) ::munmap(begin, std::size_t(aligned - begin));
    std::uint8_t* end = begin + span;
    if (end > aligned + wanted) ::munmap(aligned + wanted, std::size_t(end - (aligned + wanted)));
#ifdef MADV_HUGEPAGE
    ::madvise(aligned, wanted, MADV_HUGEPAGE);  // a hint: without it the pages are ordinary ones
#endif
    mapped = wanted;
    return aligned;
}

void releaseImage(void* info) {
    auto* data = static_cast<std::uint8_t*>(info);
    const std::size_t mapped = *reinterpret_cast<const std::size_t*>(data);
    ::munmap(data, mapped);
}

}  // namespace

void Release::operator()(std::uint8_t* data) const {
    if (!data) return;
    if (mapped)
        ::munmap(data, mapped);
    else
        delete[] data;
}

Buffer allocate(std::size_t bytes) {
    if (bytes < kThreshold) return Buffer(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes], Release{});
    std::size_t mapped = 0;
    std::uint8_t* data = mapLarge(bytes, mapped);
    return Buffer(data, Release{mapped});
}

QImage image(int width, int height, QImage::Format format) {
    if (width <= 0 || height <= 0 || format == QImage::Format_Invalid) return {};
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Rows on 4-byte boundaries, as QImage lays them out itself.
    const qint64 bytesPerLine = (qint64(width) * depth + 31) / 32 * 4;
    const qint64 bytes = bytesPerLine * height;
    if (bytes / height != bytesPerLine || bytes > std::numeric_limits<qsizetype>::max() / 2) return {};
    if (std::size_t(bytes) < kThreshold) return QImage(width, height, format);
    // The first 64 bytes hold the mapped size, for the release; the pixels
    // follow, still aligned for vector loads.
    constexpr std::size_t kHeader = 64;
    std::size_t mapped = 0;
    std::uint8_t* data = mapLarge(kHeader + std::size_t(bytes), mapped);
    if (!data) return {};
    *reinterpret_cast<std::size_t*>(data) = mapped;
    QImage out(data + kHeader, width, height, bytesPerLine, format, &releaseImage, data);
    if (out.isNull()) ::munmap(data, mapped);
    return out;
}

}  // namespace pelmar::LargePages
