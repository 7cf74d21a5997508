// Movie frames with FFmpeg, opened on first use.
#include "platform/core/Modules.h"
#include "shell/core/FFmpegObjects.h"
#include "shell/core/ImageFiles.h"
#include "shell/modules/video/VideoClipReader.h"
#include "shell/modules/video/VideoModule.h"
#include "shell/modules/video/VideoOpen.h"

#include <sys/stat.h>

namespace pelmar {
namespace {

using Capture::Deadline;
using Capture::fitInto;

constexpr int kMaxVideoPixels = 8192 * 8192;
constexpr int kMaxVideoPackets = 20000;  // give up on files whose stream never yields a picture

// Containers whose first picture we show. Playlists, concatenation lists and
// other formats that name further files are left out, and a format must be
// recognised from the content, not from the name alone.
constexpr const char* kVideoFormats = "mov,mp4,matroska,webm,avi,flv,mpegts,mpeg,ogg,asf";

// The open descriptor, read until the deadline.
struct VideoInput {
    ffmpeg::PreadFile file;
    Deadline deadline;

    bool expired() const { return std::chrono::steady_clock::now() >= deadline; }

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<VideoInput*>(opaque);
        if (self->expired()) return AVERROR_EXIT;
        return ffmpeg::PreadFile::read(&self->file, buffer, size);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        return ffmpeg::PreadFile::seek(&static_cast<VideoInput*>(opaque)->file, offset, whence);
    }

    static int interrupted(void* opaque) { return static_cast<VideoInput*>(opaque)->expired() ? 1 : 0; }
};

// The first picture of the best video stream of the open regular file `fd`,
// upright and in its display proportions, fitted into the box.
std::optional<QImage> decode(int fd, int box, Deadline deadline) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    VideoInput input{{fd, 0, st.st_size}, deadline};
    video::IoPtr io = video::makeIo(&input, &VideoInput::read, &VideoInput::seek);
    if (!io) return std::nullopt;
    // Requests already run side by side: one decoder thread each.
    std::optional<video::OpenedVideo> opened = video::openVideo(
        io.get(), {.formats = kVideoFormats, .interrupt = {&VideoInput::interrupted, &input}, .maxPixels = kMaxVideoPixels});
    if (!opened) return std::nullopt;
    AVCodecContext* decoder = opened->decoder.get();

    ffmpeg::FramePtr frame(av_frame_alloc());
    ffmpeg::PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) return std::nullopt;

    // Feed packets of our stream until the decoder hands out a picture; at the
    // end of the file, drain what it holds.
    bool got = false;
    bool flushing = false;
    int packets = 0;
    while (!got) {
        const int received = avcodec_receive_frame(decoder, frame.get());
        if (received == 0) {
            got = true;
            break;
        }
        if (received != AVERROR(EAGAIN) || flushing) break;
        bool fed = false;
        while (!fed && packets < kMaxVideoPackets && !input.expired()) {
            ++packets;
            if (av_read_frame(opened->format.get(), packet.get()) < 0) {
                avcodec_send_packet(decoder, nullptr);
                flushing = true;
                fed = true;
                break;
            }
            if (packet->stream_index == opened->index && avcodec_send_packet(decoder, packet.get()) == 0)
                fed = true;
            av_packet_unref(packet.get());
        }
        if (!fed) break;
    }
    if (!got || frame->width <= 0 || frame->height <= 0) return std::nullopt;

    const QSize target = fitInto(video::displaySize(opened->format.get(), opened->stream, frame.get()), box);
    SwsContext* sws = nullptr;
    QImage image = video::picture(frame.get(), target, ffmpeg::quarterTurns(opened->stream), &sws);
    sws_freeContext(sws);
    if (image.isNull()) return std::nullopt;
    return image;
}

std::optional<QImage> firstFrame(int fd, int box, Deadline deadline) {
    try {
        return decode(fd, box, deadline);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace
}  // namespace pelmar

PELMAR_MODULE(pelmar::VideoModule, {&pelmar::firstFrame, &pelmar::video::openClip, &pelmar::video::clipSize,
                                    &pelmar::video::clipDuration, &pelmar::video::readClipFrame,
                                    &pelmar::video::seekClip, &pelmar::video::closeClip})
