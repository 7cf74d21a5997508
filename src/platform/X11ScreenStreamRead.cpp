// Reading one picture into a buffer and lending it to the frame handler.
#include "platform/X11ScreenStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <sys/mman.h>

namespace pelmar::x11stream {

// The server's first write into a shared segment faults in each of its
// pages one by one, which on a busy machine takes longer than all the
// rest of a start. The first picture comes through the connection
// instead, in strips small enough for buffers both sides reuse, a few
// in flight; meanwhile our side of its segment is mapped in one go.
// False when the server sent something else than whole 32-bit lines.
bool X11ScreenStream::readInStrips(std::uint8_t* memory) {
    constexpr qsizetype kStripBytes = 120 * 1024;  // below malloc's threshold for a fresh mapping
    constexpr std::size_t kInFlight = 4;
    const int w = area_.width(), h = area_.height();
    const qsizetype line = qsizetype(w) * 4;
    const int lines = int(std::max<qsizetype>(1, kStripBytes / line));
    xcb_connection_t* c = XGetXCBConnection(dpy_);
    std::deque<std::pair<int, xcb_get_image_cookie_t>> asked;
    int next = 0;
    auto ask = [&] {
        const int n = std::min(lines, h - next);
        asked.emplace_back(next, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(drawable_),
                                               std::int16_t(grabOrigin_.x()), std::int16_t(grabOrigin_.y() + next),
                                               std::uint16_t(w), std::uint16_t(n), ~0u));
        next += n;
    };
    while (next < h && asked.size() < kInFlight) ask();
    xcb_flush(c);
#ifdef MADV_POPULATE_WRITE
    ::madvise(memory, std::size_t(stride_) * std::size_t(h), MADV_POPULATE_WRITE);
#endif
    bool whole = true;
    while (!asked.empty()) {
        const auto [y, cookie] = asked.front();
        asked.pop_front();
        if (next < h) {
            ask();
            xcb_flush(c);
        }
        xcb_generic_error_t* error = nullptr;
        xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, &error);
        const int n = std::min(lines, h - y);
        if (reply && !error && xcb_get_image_data_length(reply) == line * n) {
            const std::uint8_t* data = xcb_get_image_data(reply);
            for (int row = 0; row < n; ++row)
                std::memcpy(memory + std::size_t(y + row) * std::size_t(stride_),
                            data + std::size_t(row) * std::size_t(line), std::size_t(line));
        } else {
            whole = false;  // the rest is still read, to keep the replies in step
        }
        std::free(reply);
        std::free(error);
    }
    return whole;
}

std::optional<ScreenStreamError> X11ScreenStream::grab(int index) {
    std::uint8_t* memory = pool_->buffers[std::size_t(index)].memory;
    const int w = area_.width(), h = area_.height();
    if (shm_ && !readAny_) {
        readAny_ = true;
        if (readInStrips(memory)) {
            if (!source_.window) leaveOutOurWindows(memory);
            return std::nullopt;
        }
    }
    if (shm_) {
        // The reply says whether it worked: no round trip more to ask.
        if (!XShmGetImage(dpy_, drawable_, images_[std::size_t(index)], grabOrigin_.x(), grabOrigin_.y(), AllPlanes) ||
            lost_ || streamError != 0)
            return takeError();
    } else {
        XImage* image =
            XGetImage(dpy_, drawable_, grabOrigin_.x(), grabOrigin_.y(), unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!image || failedSince() || image->bits_per_pixel != 32) {
            if (image) XDestroyImage(image);
            return takeError();
        }
        for (int y = 0; y < h; ++y)
            std::memcpy(memory + std::size_t(y) * std::size_t(stride_),
                        image->data + std::size_t(y) * std::size_t(image->bytes_per_line), std::size_t(w) * 4);
        XDestroyImage(image);
    }
    if (!source_.window) leaveOutOurWindows(memory);
    return std::nullopt;
}

void X11ScreenStream::send(int index, Nanoseconds at) {
    ScreenFrame frame;
    frame.time = at;
    frame.bits = pool_->buffers[std::size_t(index)].memory;
    frame.stride = stride_;
    frame.size = area_.size();
    std::shared_ptr<BufferPool> pool = pool_;
    frame.keep = std::shared_ptr<const void>(frame.bits, [pool, index](const void*) { pool->give(index); });
    onFrame_(std::move(frame));
}

}  // namespace pelmar::x11stream
