#pragma once

#include "platform/core/LargePages.h"

#include <QImage>
#include <QSize>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace pelmar {

// Pixel buffers for pictures of one size made again and again (a decoded
// frame turned into BGRA, a composed frame): a buffer comes back once the
// last copy of its picture is gone and serves the next picture. Memory the
// program has not touched yet costs a page fault per page on the first
// write, which for a 1080p picture can take longer than the drawing itself;
// so new buffers come in huge pages where the kernel offers them.
// Thread-safe; pictures may outlive the pool. Header-only, so the FFmpeg
// module uses it as well (it builds LargePages in).
class ImagePool {
public:
    // Keeps up to `spare` unused buffers. One is enough for a steady stream
    // of pictures: the one let go serves the next.
    explicit ImagePool(std::size_t spare = 1) : shelf_(std::make_shared<Shelf>(spare)) {}

    // A picture that nobody else holds, its pixels undefined. `format` has
    // 32 bits a pixel. Null when memory runs out.
    QImage take(QSize size, QImage::Format format) const {
        if (size.isEmpty()) return {};
        const std::size_t line = std::size_t(size.width()) * 4;
        const std::size_t bytes = line * std::size_t(size.height());
        LargePages::Buffer buffer = shelf_->take(bytes);
        if (!buffer) return {};
        uchar* data = buffer.get();
        auto* lease = new Lease{shelf_, bytes, std::move(buffer)};
        QImage image(data, size.width(), size.height(), qsizetype(line), format, &Lease::end, lease);
        if (image.isNull()) Lease::end(lease);
        return image;
    }

private:
    struct Shelf {
        explicit Shelf(std::size_t spare) : spare(spare) {}

        LargePages::Buffer take(std::size_t bytes) {
            {
                const std::lock_guard lock(mutex);
                if (bytes == size && !free.empty()) {
                    LargePages::Buffer buffer = std::move(free.back());
                    free.pop_back();
                    return buffer;
                }
            }
            return LargePages::allocate(bytes);
        }
        void give(LargePages::Buffer buffer, std::size_t bytes) {
            const std::lock_guard lock(mutex);
            // Another size from now on: the buffers of the old one go.
            if (bytes != size) {
                free.clear();
                size = bytes;
            }
            if (free.size() < spare) free.push_back(std::move(buffer));
        }

        const std::size_t spare;
        std::mutex mutex;
        std::size_t size = 0;
        std::vector<LargePages::Buffer> free;
    };
    struct Lease {
        std::shared_ptr<Shelf> shelf;
        std::size_t bytes;
        LargePages::Buffer data;
        static void end(void* info) {
            std::unique_ptr<Lease> lease(static_cast<Lease*>(info));
            lease->shelf->give(std::move(lease->data), lease->bytes);
        }
    };

    std::shared_ptr<Shelf> shelf_;
};

}  // namespace pelmar
