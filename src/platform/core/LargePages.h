#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pelmar {

// Memory for screen-sized buffers that live for one capture: mapped on its
// own, aligned to the huge-page size and backed by huge pages where the
// kernel offers them. A freshly mapped 4 KiB page costs a fault on first
// touch, and a 1080p picture has two thousand of them; a huge page covers
// 512 at once. Smaller sizes come from the ordinary heap.
namespace LargePages {

// Sizes from which the huge-page mapping is used.
inline constexpr std::size_t kThreshold = std::size_t(1) << 20;

struct Release {
    std::size_t mapped = 0;  // 0: from the heap
    void operator()(std::uint8_t* data) const;
};
using Buffer = std::unique_ptr<std::uint8_t[], Release>;

// `bytes` of uninitialised memory, or null when none can be had.
Buffer allocate(std::size_t bytes);

// An uninitialised image of that size and format whose pixels lie in such
// memory; a null image when none can be had. Copies share the pixels as
// usual, and the memory goes back with the last of them.
QImage image(int width, int height, QImage::Format format);

}  // namespace LargePages

}  // namespace pelmar
