#pragma once

#include <cstddef>
#include <mutex>

struct AVBufferPool;
struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;

namespace pelmar::rendermedia {

// A pool of `size`-byte buffers in huge-page mappings where the kernel
// offers them, kept mapped while the pool lives: pictures taken from it
// again and again cost no page faults. Null when it cannot be made.
AVBufferPool* largePagePool(std::size_t size);

// Picture memory for one video decoder, in huge-page mappings where the
// kernel offers them. FFmpeg's own pool clears every new picture, and on a
// fresh mapping that faults each 4 KiB page in: a decoder's first 1080p
// pictures cost tens of milliseconds apiece before anything is decoded.
// Must outlive the decoder it is attached to; pictures still held after
// that keep their memory until they go.
class FrameBuffers {
public:
    FrameBuffers() = default;
    FrameBuffers(const FrameBuffers&) = delete;
    FrameBuffers& operator=(const FrameBuffers&) = delete;
    ~FrameBuffers();

    // Before the decoder is opened. Formats this does not lay out (hardware,
    // palette, bitstream) and decoders that draw into their own memory go on
    // through FFmpeg's allocator.
    void attach(AVCodecContext* codec);

private:
    static int get(AVCodecContext* codec, AVFrame* frame, int flags);
    // A buffer of `size` bytes from the pool of that size; null when none can be had.
    AVBufferRef* take(std::size_t size);

    std::mutex mutex_;
    AVBufferPool* pool_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace pelmar::rendermedia
