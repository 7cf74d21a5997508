// The render media module's table: probing, and catching what FFmpeg's
// C++ neighbours might throw before it leaves the module.
#include "render/modules/rendermedia/RenderMediaModule.h"

#include "platform/core/Modules.h"
#include "render/modules/rendermedia/MediaSource.h"

namespace pelmar::rendermedia {

namespace {

// Builds the table through which the render core reaches this module. Each entry first lowers
// FFmpeg's logging, then runs its rendermedia namesake inside a guard that turns a thrown
// exception into a RenderError, so callers have only the returned expected to check. Probing is
// done here, while the decoders and the encoder are made by functions defined elsewhere.
template <typename Body>
auto guarded(Body body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return std::unexpected(RenderError::reader(describe(AVERROR(ENOMEM))));
    } catch (...) {
        return std::unexpected(RenderError::reader(QStringLiteral("unknown")));
    }
}

// The static's initialiser runs once however many threads arrive together, so each entry point can
// call this freely.
void quiet() {
    // Encoders and demuxers report on standard error; the renderer reports for them.
    static const bool once = (av_log_set_level(AV_LOG_FATAL), true);
    (void)once;
}

// The tags of limited-range yuv420p in BT.601 or BT.709 (or untagged),
// which an export keeps; nothing for other video.
std::optional<VideoColours> keptColours(const AVCodecParameters& p) {
    // 4:2:0 chroma has half the luma's width and height, hence the even sides. A range left
    // unspecified passes as limited.
    if (p.format != AV_PIX_FMT_YUV420P || p.color_range == AVCOL_RANGE_JPEG || p.width % 2 || p.height % 2)
        return std::nullopt;
    switch (p.color_space) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_BT470BG:
    // Only the matrix decides; primaries and transfer are copied unchecked. An untagged matrix
    // stays 2, which VideoColours::samples() reads as BT.601.
    case AVCOL_SPC_SMPTE170M: return VideoColours{int(p.color_primaries), int(p.color_trc), int(p.color_space)};
    default: return std::nullopt;
    }
}

}  // namespace

std::expected<MediaProbe, RenderError> probe(int fd, MediaKind kind) {
    auto source = MediaSource::open(fd, kind);
    if (!source) return std::unexpected(source.error());
    MediaProbe result;
    // Must come before findStreamInfo(), so that an oversized video is turned away before any
    // picture is decoded.
    if ((*source)->oversized()) {
        result.oversized = true;
        return result;
    }
    if (auto found = (*source)->findStreamInfo(); !found) return std::unexpected(found.error());
    const AVFormatContext* format = (*source)->format();
    // Counted in microseconds: 2500000 gives 2.5 s. An unknown or non-positive duration leaves the
    // default 0.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        result.duration = double(format->duration) / AV_TIME_BASE;
    const AVStream* video = (*source)->firstVideo();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const double start = secondsAt(stream, stream->start_time);
        // A negative start, such as -0.02 s, becomes 0, while 1.5 s is kept.
        MediaTrack track{int(i), start > 0 ? start : 0, {}, {}};
        // Compared by pointer, so further video streams are skipped, and without a video track
        // result.video stays empty.
        if (stream == video) {
            track.size = QSize(stream->codecpar->width, stream->codecpar->height);
            track.colours = keptColours(*stream->codecpar);
            result.video = track;
        } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            result.audio.push_back(track);
        }
    }
    return result;
}

}  // namespace pelmar::rendermedia

namespace {

using namespace pelmar;

std::expected<MediaProbe, RenderError> probe(int fd, MediaKind kind) {
    rendermedia::quiet();
    // The qualifier matters: a bare probe would name this wrapper itself.
    return rendermedia::guarded([&] { return rendermedia::probe(fd, kind); });
}

std::expected<std::unique_ptr<VideoDecoder>, RenderError> openVideo(int fd, MediaKind kind, int stream) {
    rendermedia::quiet();
    return rendermedia::guarded([&] { return rendermedia::openVideo(fd, kind, stream); });
}

std::expected<std::unique_ptr<SoundDecoder>, RenderError> openSound(int fd, MediaKind kind, int stream) {
    rendermedia::quiet();
    return rendermedia::guarded([&] { return rendermedia::openSound(fd, kind, stream); });
}

std::expected<std::unique_ptr<MovieEncoder>, RenderError> createMovie(const MovieSettings& settings) {
    rendermedia::quiet();
    return rendermedia::guarded([&] { return rendermedia::createMovie(settings); });
}

}  // namespace

// The functions stand in the order in which RenderMediaModule declares its pointers.
PELMAR_MODULE(pelmar::RenderMediaModule, {&probe, &openVideo, &openSound, &createMovie})
