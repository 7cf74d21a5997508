// Pictures of a movie at given times, for animated GIFs: decoded in one pass
// from the start, each time served by the last picture shown by then.
#include "compress/modules/media/FrameGrabber.h"

#include "compress/modules/media/MediaInput.h"
#include "shell/core/ImageFiles.h"

#include <QTransform>

extern "C" {
#include <libavutil/pixdesc.h>
}
#include <cmath>

namespace pelmar::media {

namespace {

// Keeps one scaler between calls, so that a run of frames with the same size and format does not
// set it up anew. The format and stream pointers are borrowed and must stay open as long as the
// object is used.
class Grabber {
public:
    Grabber(AVFormatContext* format, AVStream* stream, int box) : format_(format), stream_(stream), box_(box) {}

    // The picture of `frame`, upright and fitted into the box.
    QImage picture(const AVFrame* frame) {
        if (frame->width <= 0 || frame->height <= 0) return {};
        double width = frame->width;
        const AVRational sar = av_guess_sample_aspect_ratio(format_, stream_, const_cast<AVFrame*>(frame));
        // Non-square pixels are evened out in the width alone: 720x576 at a ratio of 16:15 becomes
        // 768x576.
        if (sar.num > 0 && sar.den > 0) width *= av_q2d(sar);
        QSize target(std::max(1, static_cast<int>(std::lround(width))), frame->height);
        if (box_ > 0) target = Capture::fitInto(target, box_);
        const auto format = static_cast<AVPixelFormat>(frame->format);
        const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(format);
        const bool alpha = described && (described->flags & AV_PIX_FMT_FLAG_ALPHA);
        // The call either returns the context it is given or frees it and makes another, so
        // ownership is released first; otherwise the old one could be freed twice.
        scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height, format, target.width(),
                                           target.height(), AV_PIX_FMT_RGB32, SWS_AREA, nullptr, nullptr, nullptr));
        if (!scaler_) return {};
        QImage image(target, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.isNull()) return {};
        uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
        sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
        // Turning comes after scaling, so an odd number of quarter turns swaps the sides: 320x180
        // comes out as 180x320.
        if (const int turns = quarterTurns(stream_)) image = image.transformed(QTransform().rotate(90.0 * turns));
        return image;
    }

private:
    AVFormatContext* format_;
    AVStream* stream_;
    int box_;
    SwsPtr scaler_;
};

// Keeps the newest timed frame in `held` until its successor's time is known. With pictures at 0,
// 0.5 and 1 s and requests for 0.2 and 0.7, the frame at 0.5 releases the first picture for 0.2,
// and the frame at 1 releases the second for 0.7. `next` only moves forward, so the times must be
// ascending.
bool grab(const std::filesystem::path& file, const Capture::FrameRequest& request,
          const std::function<void(int, const QImage&)>& sink, const std::stop_token& stop) {
    std::optional<InputPtr> input = openInput(file, &stop);
    if (!input) return false;
    AVFormatContext* format = input->get();
    AVStream* stream = nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* s = format->streams[i];
        // Cover art is also a video stream, hence the disposition check. Discarding the other
        // streams spares the demuxer from returning their packets.
        const bool video = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
        if (video && !stream)
            stream = s;
        else
            s->discard = AVDISCARD_ALL;
    }
    if (!stream) return false;
    CodecPtr decoder = openDecoder(stream, request.threads);
    FramePtr frame(av_frame_alloc()), held(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!decoder || !frame || !held || !packet) return false;

    Grabber grabber(format, stream, request.box);
    const std::vector<double>& times = request.times;
    std::size_t next = 0;
    QImage heldPicture;
    bool holding = false;
    // Serves every time before `until` with the held picture (or with `frame`
    // when nothing is held yet).
    const auto serveBefore = [&](double until, const AVFrame* current) {
        // The comparison is strict: a time equal to `until` belongs to the newer frame and waits
        // for it.
        while (next < times.size() && times[next] < until) {
            // Conversion happens only when a time needs the frame, and its result serves further
            // times too. If it fails, the position is still passed over, without a call to `sink`.
            if (heldPicture.isNull()) heldPicture = grabber.picture(holding ? held.get() : current);
            if (!heldPicture.isNull()) sink(static_cast<int>(next), heldPicture);
            ++next;
        }
    };
    const auto takeFrames = [&]() {
        while (next < times.size() && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const std::int64_t ts =
                frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            if (ts != AV_NOPTS_VALUE) {  // pictures without a time cannot be placed
                // Must run before `held` is replaced, because the pending times belong to the
                // older picture.
                serveBefore(secondsOf(format, stream, ts), frame.get());
                av_frame_unref(held.get());
                av_frame_move_ref(held.get(), frame.get());
                holding = true;
                // The cached picture shows the previous frame and would otherwise be served for
                // the new one.
                heldPicture = {};
            }
            av_frame_unref(frame.get());
        }
    };

    while (next < times.size() && !stop.stop_requested()) {
        const int read = av_read_frame(format, packet.get());
        // A read error ends the loop just like the end of the file; what was decoded so far still
        // serves the remaining times.
        if (read < 0) break;
        if (packet->stream_index == stream->index) {
            avcodec_send_packet(decoder.get(), packet.get());
            takeFrames();
        }
        av_packet_unref(packet.get());
    }
    if (stop.stop_requested()) return false;
    // A null packet makes the decoder give out the frames it still holds back for reordering.
    avcodec_send_packet(decoder.get(), nullptr);
    takeFrames();
    if (!holding) return false;
    // No later frame can come, so the last picture serves all remaining times.
    serveBefore(INFINITY, held.get());
    return !stop.stop_requested();
}

}  // namespace

bool frames(const std::filesystem::path& file, const Capture::FrameRequest& request,
            const std::function<void(int, const QImage&)>& sink, std::stop_token stop) {
    try {
        return grab(file, request, sink, stop);
    } catch (...) {
        return false;
    }
}

}  // namespace pelmar::media
