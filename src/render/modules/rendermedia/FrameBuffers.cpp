#include "render/modules/rendermedia/FrameBuffers.h"

#include "platform/core/LargePages.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <array>
#include <cstdint>

namespace pelmar::rendermedia {

namespace {

// Plane starts and lines are kept to the widest SIMD alignment FFmpeg uses.
constexpr std::size_t kAlign = 64;
// Decoders may read a little past a plane's end.
constexpr std::size_t kPadding = AV_INPUT_BUFFER_PADDING_SIZE + kAlign;

constexpr std::size_t roundUp(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

AVBufferRef* allocate(void*, std::size_t size) {
    auto* held = new (std::nothrow) LargePages::Buffer(LargePages::allocate(size));
    if (!held || !*held) {
        delete held;
        return nullptr;
    }
    AVBufferRef* buffer = av_buffer_create(
        held->get(), size, [](void* opaque, std::uint8_t*) { delete static_cast<LargePages::Buffer*>(opaque); }, held,
        0);
    if (!buffer) delete held;
    return buffer;
}

}  // namespace

AVBufferPool* largePagePool(std::size_t size) { return av_buffer_pool_init2(size, nullptr, &allocate, nullptr); }

FrameBuffers::~FrameBuffers() {
    // Pictures still out return their memory when they go.
    if (pool_) av_buffer_pool_uninit(&pool_);
}

void FrameBuffers::attach(AVCodecContext* codec) {
    if (!codec->codec || !(codec->codec->capabilities & AV_CODEC_CAP_DR1)) return;
    codec->opaque = this;
    codec->get_buffer2 = &FrameBuffers::get;
}

AVBufferRef* FrameBuffers::take(std::size_t size) {
    // Under the lock: a pool left for a new size may be freed at once.
    const std::lock_guard lock(mutex_);
    if (!pool_ || size_ != size) {
        // A new picture size: the old pool goes once its pictures are back.
        if (pool_) av_buffer_pool_uninit(&pool_);
        pool_ = largePagePool(size);
        size_ = pool_ ? size : 0;
    }
    return pool_ ? av_buffer_pool_get(pool_) : nullptr;
}

int FrameBuffers::get(AVCodecContext* codec, AVFrame* frame, int flags) {
    auto* self = static_cast<FrameBuffers*>(codec->opaque);
    const auto format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    constexpr auto kOwnLayout = AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM;
    if (!self || !descriptor || descriptor->flags & kOwnLayout || frame->width <= 0 || frame->height <= 0)
        return avcodec_default_get_buffer2(codec, frame, flags);

    // The decoder's own padding of the picture, then lines widened until
    // each is a multiple of the alignment, as FFmpeg's allocator does.
    int width = frame->width, height = frame->height;
    int lineAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(codec, &width, &height, lineAlign);
    int lines[4] = {};
    for (int attempt = 0;; ++attempt) {
        if (attempt > 16 || av_image_fill_linesizes(lines, format, width) < 0)
            return avcodec_default_get_buffer2(codec, frame, flags);
        bool aligned = true;
        for (int k = 0; k < 4; ++k)
            aligned = aligned && lines[k] % int(kAlign) == 0 && (!lineAlign[k] || lines[k] % lineAlign[k] == 0);
        if (aligned) break;
        width += width & ~(width - 1);
    }
    const std::array<std::ptrdiff_t, 4> strides{lines[0], lines[1], lines[2], lines[3]};
    std::size_t planes[4] = {};
    if (av_image_fill_plane_sizes(planes, format, height, strides.data()) < 0)
        return avcodec_default_get_buffer2(codec, frame, flags);

    // One buffer holds every plane, each starting aligned.
    std::size_t offsets[4] = {};
    std::size_t total = kAlign;  // room to align the first plane's start
    for (int k = 0; k < 4; ++k) {
        offsets[k] = total;
        total = roundUp(total + planes[k] + (planes[k] ? kPadding : 0));
    }
    AVBufferRef* buffer = self->take(total);
    if (!buffer) return avcodec_default_get_buffer2(codec, frame, flags);

    const auto base = reinterpret_cast<std::uintptr_t>(buffer->data);
    const std::uintptr_t start = (base + kAlign - 1) & ~std::uintptr_t(kAlign - 1);
    frame->buf[0] = buffer;
    for (int k = 0; k < 4; ++k) {
        frame->linesize[k] = lines[k];
        frame->data[k] = planes[k] ? reinterpret_cast<std::uint8_t*>(start + offsets[k] - kAlign) : nullptr;
    }
    frame->extended_data = frame->data;
    return 0;
}

}  // namespace pelmar::rendermedia
