// The memory pictures are read into: shared with the X server where it
// offers XShm, else plain memory filled through the socket.
#include "platform/X11ScreenStream.h"

#include <cstdlib>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

namespace pelmar::x11stream {

// Runs when the last holder lets go, be it the stream or a frame. The segments were marked for
// removal when they were attached, so detaching is all that is left to do for them.
BufferPool::~BufferPool() {
    for (Buffer& b : buffers) {
        if (!b.memory) continue;
        if (b.shm)
            shmdt(b.memory);
        else
            std::free(b.memory);
    }
}

// Gives the first free buffer, or -1 when all are out, which run() counts as a skipped picture.
// The lock is needed because buffers may come back from another thread.
int BufferPool::take() {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < buffers.size(); ++i)
        if (!buffers[i].busy) {
            buffers[i].busy = true;
            return int(i);
        }
    return -1;
}

void BufferPool::give(int index) {
    std::lock_guard lock(mutex);
    buffers[std::size_t(index)].busy = false;
}

bool X11ScreenStream::prepareBuffers() {
    pool_ = std::make_shared<BufferPool>();
    const int w = area_.width(), h = area_.height();
    for (std::size_t i = 0; i < pool_->buffers.size(); ++i) {
        XImage* image = nullptr;
        if (shm_) {
            XShmSegmentInfo& info = segments_[i];
            image = XShmCreateImage(dpy_, visual_, unsigned(depth_), ZPixmap, nullptr, &info, unsigned(w), unsigned(h));
            // Pixels are copied as four bytes each later on, so any other layout goes to the plain
            // path.
            if (image && image->bits_per_pixel == 32) {
                const std::size_t bytes = std::size_t(image->bytes_per_line) * std::size_t(h);
                info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
                void* memory = info.shmid >= 0 ? shmat(info.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
                if (memory != reinterpret_cast<void*>(-1)) {
                    info.shmaddr = static_cast<char*>(memory);
                    info.readOnly = False;
                    image->data = info.shmaddr;
                    // XShmAttach only queues the request, and a server that cannot reach the
                    // segment answers with an X error. The round trip also makes sure the server
                    // has attached before the segment is marked for removal.
                    const bool attached = XShmAttach(dpy_, &info) && !failedSince();
                    shmctl(info.shmid, IPC_RMID, nullptr);  // gone with the last detach
                    if (attached) {
                        pool_->buffers[i] = {static_cast<std::uint8_t*>(memory), true, false};
                        images_[i] = image;
                        continue;
                    }
                    // This error only means the fallback. Left set, it would make open() fail at
                    // its last check.
                    streamError = 0;
                    shmdt(memory);
                } else if (info.shmid >= 0) {
                    shmctl(info.shmid, IPC_RMID, nullptr);
                }
                image->data = nullptr;
            }
            if (image) XDestroyImage(image);
            // Turned off for the buffers after this one as well, so they do not try again.
            shm_ = false;  // a remote display: read through the socket
        }
        stride_ = qsizetype(w) * 4;
        pool_->buffers[i] = {static_cast<std::uint8_t*>(std::malloc(std::size_t(stride_) * std::size_t(h))), false,
                             false};
        if (!pool_->buffers[i].memory) return false;
    }
    // The server's row length may include padding, so it replaces width times four.
    if (shm_) stride_ = images_[0]->bytes_per_line;
    return true;
}

void X11ScreenStream::warmUp() {
    // Only before the thread starts: afterwards the connection and the buffers are the thread's to
    // use.
    if (!dpy_ || !shm_ || readAny_ || thread_.joinable()) return;
    ThreadDisplay trap(dpy_);
    for (std::size_t i = 0; i < images_.size(); ++i) {
#ifdef MADV_POPULATE_WRITE
        ::madvise(pool_->buffers[i].memory, std::size_t(stride_) * std::size_t(area_.height()), MADV_POPULATE_WRITE);
#endif
        if (!XShmGetImage(dpy_, drawable_, images_[i], grabOrigin_.x(), grabOrigin_.y(), AllPlanes) || lost_ ||
            streamError != 0) {
            streamError = 0;  // the stream's own reads tell
            return;
        }
    }
    readAny_ = true;  // every segment is written: the first picture needs no strips
}

}  // namespace pelmar::x11stream
