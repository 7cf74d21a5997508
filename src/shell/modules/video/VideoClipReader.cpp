/*
 * Decodes a movie picture by picture for playback, with seeking. openClip builds a VideoClip on
 * the heap, whose address the read and seek callbacks receive, and hands it over as a raw pointer
 * that closeClip must delete. readClipFrame pulls frames out of the decoder, feeding it packets as
 * needed, then times, scales and turns the one it returns. seekClip only repositions and stores a
 * target; the next read does the skipping. This state has no lock, so calls on one clip must not
 * overlap.
 */
#include "shell/modules/video/VideoClipReader.h"

#include "shell/core/FFmpegObjects.h"
#include "shell/modules/video/VideoModule.h"
#include "shell/modules/video/VideoOpen.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// One open clip. Members go in reverse order: the container before the input
// it reads, the input before the descriptor.
struct pelmar::VideoClip {
    // Memory input: the clip's bytes and the read position.
    QByteArray bytes;
    std::int64_t position = 0;
    // Descriptor input: our own duplicate, closed with the clip.
    ffmpeg::PreadFile file;
    video::IoPtr io;
    video::OpenedVideo video;
    ffmpeg::FramePtr frame;
    ffmpeg::PacketPtr packet;
    SwsContext* sws = nullptr;

    QSize display;  // upright display size
    QSize target;   // the picture's size before its turn
    int turns = 0;
    double duration = 0;
    double frameSeconds = 1.0 / 30;
    double timeBase = 0;
    std::int64_t start = 0;
    // Time of the last decoded frame; negative means none since opening or the last seek.
    double lastSeconds = -1;
    bool flushing = false;
    std::optional<double> seekTarget;  // frames before it are skipped

    // The order is spelled out because the descriptor is a plain int that must stay open until the
    // container and its input are gone.
    ~VideoClip() {
        sws_freeContext(sws);
        video = {};
        io.reset();
        if (file.fd >= 0) ::close(file.fd);
    }

    static int readMemory(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<VideoClip*>(opaque);
        const std::int64_t left = self->bytes.size() - self->position;
        if (left <= 0) return AVERROR_EOF;
        const int n = int(std::min<std::int64_t>(left, size));
        std::memcpy(buffer, self->bytes.constData() + self->position, size_t(n));
        self->position += n;
        return n;
    }

    // Sets the position for the next read. AVSEEK_SIZE only asks for the length and moves nothing;
    // AVSEEK_FORCE is a hint bit, masked off before the switch. A position past the end is
    // accepted, and readMemory then reports the end of the file.
    static int64_t seekMemory(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<VideoClip*>(opaque);
        const std::int64_t size = self->bytes.size();
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: break;
        case SEEK_CUR: offset += self->position; break;
        case SEEK_END: offset += size; break;
        default: return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        self->position = offset;
        return offset;
    }

    static int readFile(void* opaque, uint8_t* buffer, int size) {
        return ffmpeg::PreadFile::read(&static_cast<VideoClip*>(opaque)->file, buffer, size);
    }
    static int64_t seekFile(void* opaque, int64_t offset, int whence) {
        return ffmpeg::PreadFile::seek(&static_cast<VideoClip*>(opaque)->file, offset, whence);
    }
};

namespace pelmar::video {

namespace {

// Clips are screen recordings at most: 8K and below.
constexpr int kMaxClipPixels = 8192 * 8192;
// A stream that yields no picture after this many packets is given up.
constexpr int kMaxPacketsPerFrame = 20000;
constexpr const char* kClipFormats = "mov,mp4";

QString clipRefusal() {
    return QStringLiteral("the movie cannot be played: it is not an MP4 or QuickTime movie with a picture");
}

// Decodes the next frame of the clip into `clip.frame`; false at the end.
bool decodeNext(VideoClip& clip) {
    AVCodecContext* decoder = clip.video.decoder.get();
    int packets = 0;
    for (;;) {
        const int received = avcodec_receive_frame(decoder, clip.frame.get());
        if (received == 0) return true;
        // EAGAIN means that the decoder wants more input; any other code is the end or an error.
        // Once draining, there is nothing left to feed.
        if (received != AVERROR(EAGAIN) || clip.flushing) return false;
        for (;;) {
            if (++packets > kMaxPacketsPerFrame) return false;
            if (av_read_frame(clip.video.format.get(), clip.packet.get()) < 0) {
                avcodec_send_packet(decoder, nullptr);  // drain what the decoder holds
                clip.flushing = true;
                break;
            }
            const bool ours = clip.packet->stream_index == clip.video.index;
            // A packet the decoder refuses is dropped like one of another stream, so a single
            // damaged packet does not end the clip.
            const bool sent = ours && avcodec_send_packet(decoder, clip.packet.get()) == 0;
            av_packet_unref(clip.packet.get());
            if (sent) break;
        }
    }
}

// Seconds from the start of the stream. With a time base of 1/600, a start of 600 and a timestamp
// of 2100 this gives (2100 - 600) / 600 = 2.5. A frame without a timestamp is placed one frame
// length after the previous one, or at 0 when there is none.
double frameTime(VideoClip& clip) {
    const std::int64_t pts = clip.frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return clip.lastSeconds < 0 ? 0 : clip.lastSeconds + clip.frameSeconds;
    return std::max(0.0, double(pts - clip.start) * clip.timeBase);
}

std::expected<VideoClip*, QString> open(const ClipSource& source, const ClipScale& scale) {
    auto clip = std::make_unique<VideoClip>();
    if (source.fd >= 0) {
        struct stat st {};
        if (::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode))
            return std::unexpected(QStringLiteral("the movie is not a regular file"));
        // The duplicate lets the caller close its own descriptor while the clip lives on. It gets
        // number 3 or higher, which keeps it off standard input, output and error.
        clip->file.fd = ::fcntl(source.fd, F_DUPFD_CLOEXEC, 3);
        if (clip->file.fd < 0) return std::unexpected(QStringLiteral("the movie could not be opened"));
        clip->file.size = st.st_size;
        clip->io = makeIo(clip.get(), &VideoClip::readFile, &VideoClip::seekFile);
    } else {
        clip->bytes = source.bytes;
        clip->io = makeIo(clip.get(), &VideoClip::readMemory, &VideoClip::seekMemory);
    }
    if (!clip->io) return std::unexpected(QStringLiteral("out of memory"));

    std::optional<OpenedVideo> opened =
        openVideo(clip->io.get(), {.formats = kClipFormats, .maxPixels = kMaxClipPixels, .threads = 0});
    if (!opened) return std::unexpected(clipRefusal());
    clip->video = std::move(*opened);
    AVStream* stream = clip->video.stream;
    clip->frame.reset(av_frame_alloc());
    clip->packet.reset(av_packet_alloc());
    if (!clip->frame || !clip->packet) return std::unexpected(QStringLiteral("out of memory"));

    clip->turns = ffmpeg::quarterTurns(stream);
    const QSize stored = displaySize(clip->video.format.get(), stream, nullptr);
    // picture() scales before it turns, so the target is kept in stored orientation. A 1920x1080
    // movie with one quarter turn displays as 1080x1920; if that is scaled to 540x960, the target
    // is 960x540.
    const bool sideways = clip->turns % 2 == 1;
    clip->display = sideways ? stored.transposed() : stored;
    const QSize upright = scale.sizeFor(clip->display);
    clip->target = sideways ? upright.transposed() : upright;
    clip->timeBase = av_q2d(stream->time_base);
    clip->start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // The stream's duration counts in its own time base, the container's in millionths of a
    // second. With neither, the duration stays 0.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        clip->duration = double(stream->duration) * clip->timeBase;
    else if (clip->video.format->duration > 0)
        clip->duration = double(clip->video.format->duration) / AV_TIME_BASE;
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) clip->frameSeconds = av_q2d(av_inv_q(rate));
    return clip.release();
}

}  // namespace

std::expected<VideoClip*, QString> openClip(const ClipSource& source, const ClipScale& scale) {
    try {
        return open(source, scale);
    } catch (...) {
        return std::unexpected(QStringLiteral("out of memory"));
    }
}

QSize clipSize(const VideoClip* clip) { return clip->display; }

double clipDuration(const VideoClip* clip) { return clip->duration; }

std::optional<ClipFrame> readClipFrame(VideoClip* clip) {
    try {
        // At 25 frames a second and a target of 1.0, the frame at 0.96 ends at 1.0 and is skipped,
        // and the one at 1.0 is returned; the 1e-6 absorbs rounding.
        for (;;) {
            if (!decodeNext(*clip)) return std::nullopt;
            const double seconds = frameTime(*clip);
            // Kept for skipped frames too, so that a following frame without a timestamp counts on
            // from here.
            clip->lastSeconds = seconds;
            // After a seek: skip the frames whose time on show ends before the target.
            if (clip->seekTarget && seconds + clip->frameSeconds <= *clip->seekTarget + 1e-6) continue;
            clip->seekTarget.reset();
            QImage image = picture(clip->frame.get(), clip->target, clip->turns, &clip->sws);
            av_frame_unref(clip->frame.get());
            if (image.isNull()) return std::nullopt;
            return ClipFrame{std::move(image), seconds};
        }
    } catch (...) {
        return std::nullopt;
    }
}

bool seekClip(VideoClip* clip, double seconds) {
    seconds = std::max(0.0, seconds);
    if (clip->duration > 0) seconds = std::min(seconds, clip->duration);
    const auto timestamp = clip->start + std::int64_t(seconds / clip->timeBase);
    // Frames can depend on earlier ones, so the demuxer goes back to a key frame at or before the
    // target. The clip's state below changes only when that succeeds.
    if (av_seek_frame(clip->video.format.get(), clip->video.index, timestamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
    // Drops frames from the old position and ends draining; without it, a clip read to its end
    // would accept no more packets.
    avcodec_flush_buffers(clip->video.decoder.get());
    clip->flushing = false;
    clip->lastSeconds = -1;
    clip->seekTarget = seconds;
    return true;
}

void closeClip(VideoClip* clip) { delete clip; }

}  // namespace pelmar::video
