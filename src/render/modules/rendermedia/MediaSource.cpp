/*
 * Opens a caller's file descriptor as an FFmpeg demuxer, limited to the containers its kind
 * allows, and sets up decoders on its streams. openStream runs the whole path: open probes the
 * content and reads the header, findStreamInfo measures the streams unless the header already says
 * enough, then decoder and readOnly prepare the one stream. After that the caller alternates feed
 * with taking output from the codec, and calls seek to jump. Reads go through io_ to a reader kept
 * on the heap, so both must live as long as format_.
 */
#include "render/modules/rendermedia/MediaSource.h"

#include <cerrno>

extern "C" {
#include <libavutil/avstring.h>
}
#include <algorithm>
#include <cmath>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar::rendermedia {

namespace {

constexpr const char* kMovieFormats = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr const char* kMusicFormats = "mov,mp4,m4a,3gp,3g2,mj2,mp3,wav,flac,ogg,aac";
constexpr int kIoBuffer = 64 * 1024;
// A format FFmpeg only guesses (random bytes probe at 1) is not opened.
constexpr int kMinProbeScore = AVPROBE_SCORE_RETRY + 1;

}  // namespace

QString describe(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(error, text, sizeof text) < 0 || !text[0]) return QStringLiteral("unknown");
    return QString::fromUtf8(text);
}

double secondsAt(const AVStream* stream, std::int64_t timestamp) {
    if (timestamp == AV_NOPTS_VALUE) return NAN;
    return double(timestamp) * av_q2d(stream->time_base);
}

// The demuxer goes first because it still points at io_. Closing it leaves a custom I/O context
// alone, and avio_context_free does not free the buffer, so both are released by hand. io_ is null
// when open failed before making it.
MediaSource::~MediaSource() {
    format_.reset();
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

std::expected<std::unique_ptr<MediaSource>, RenderError> MediaSource::open(int fd, MediaKind kind) {
    struct stat st {};
    // errno means something only when fstat ran, so a negative descriptor is reported as EBADF
    // instead.
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::unexpected(readerError(AVERROR(fd < 0 ? EBADF : errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(readerError(AVERROR(EINVAL)));

    std::unique_ptr<MediaSource> source(new MediaSource);
    source->reader_ = std::make_unique<ffmpeg::PreadFile>(ffmpeg::PreadFile{fd, 0, st.st_size});
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return std::unexpected(readerError(AVERROR(ENOMEM)));
    // From here the buffer belongs to the context, which may swap it for another while probing.
    // That is why the destructor frees io_->buffer and not this pointer.
    source->io_ = avio_alloc_context(buffer, kIoBuffer, 0, source->reader_.get(), &ffmpeg::PreadFile::read, nullptr,
                                     &ffmpeg::PreadFile::seek);
    if (!source->io_) {
        av_free(buffer);
        return std::unexpected(readerError(AVERROR(ENOMEM)));
    }

    // The container is recognised from the content; one of another kind
    // (a playlist, a list of files) is refused as damaged data.
    const char* formats = kind == MediaKind::music ? kMusicFormats : kMovieFormats;
    const AVInputFormat* container = nullptr;
    // Probing rewinds io_ afterwards, so the demuxer still reads from the first byte.
    // AVERROR_INVALIDDATA is let through to the next check, which reports it like an unsuitable
    // container.
    const int score = av_probe_input_buffer2(source->io_, &container, "", nullptr, 0, 0);
    if (score < 0 && score != AVERROR_INVALIDDATA) return std::unexpected(readerError(score));
    // The container's name can itself be a comma-separated list, and one entry shared with
    // `formats` is enough. AVPROBE_SCORE_RETRY is 25, so a score of 25 is refused and 26 passes.
    if (score < kMinProbeScore || !container || av_match_list(container->name, formats, ',') <= 0)
        return std::unexpected(readerError(AVERROR_INVALIDDATA));

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return std::unexpected(readerError(AVERROR(ENOMEM)));
    raw->pb = source->io_;
    // Tells FFmpeg that pb is not its own, so neither a failed open nor the later close frees io_.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = &ffmpeg::refuseOpen;  // a playlist opens nothing else
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", formats, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&raw, "", container, &options);
    av_dict_free(&options);
    if (opened < 0) return std::unexpected(readerError(opened));  // `raw` is freed
    source->format_.reset(raw);
    return source;
}

AVStream* MediaSource::firstVideo() const {
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        AVStream* stream = format_->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return stream;
    }
    return nullptr;
}

bool MediaSource::oversized() const {
    const AVStream* video = firstVideo();
    // A side of exactly maxSide still passes, and a source without video is not oversized.
    return video && (video->codecpar->width > MediaProbe::maxSide || video->codecpar->height > MediaProbe::maxSide);
}

std::expected<void, RenderError> MediaSource::findStreamInfo() {
    if (oversized()) return std::unexpected(RenderError::reader(QStringLiteral("The video is too large.")));
    if (const int found = avformat_find_stream_info(format_.get(), nullptr); found < 0)
        return std::unexpected(readerError(found));
    // Checked again because reading packets can fill in or change the size the header gave.
    if (oversized()) return std::unexpected(RenderError::reader(QStringLiteral("The video is too large.")));
    return {};
}

std::expected<AVStream*, RenderError> MediaSource::stream(int index, AVMediaType type) const {
    if (index < 0 || unsigned(index) >= format_->nb_streams || format_->streams[index]->codecpar->codec_type != type)
        return std::unexpected(RenderError::reader(QStringLiteral("A track output was refused.")));
    return format_->streams[index];
}

std::expected<void, RenderError> MediaSource::seek(const AVStream* stream, double seconds, AVCodecContext* codec) {
    // Seconds become ticks of the stream: 1.5 s at a time base of 1/1000 gives 1500. With 0.0 as
    // its first argument, std::max also turns NaN into 0.
    const auto target = std::int64_t(std::max(0.0, seconds) / av_q2d(stream->time_base));
    if (const int sought = av_seek_frame(format_.get(), stream->index, target, AVSEEK_FLAG_BACKWARD); sought < 0)
        return std::unexpected(readerError(sought));
    // Without this the codec would go on from pictures before the jump. It also ends the draining
    // that feed starts at the end of the file, so the codec takes packets again.
    avcodec_flush_buffers(codec);
    return {};
}

// Loops until the codec accepts one packet of the stream, dropping those of others. Drain the
// codec between calls: a full one answers EAGAIN, which ends the reading as an error here.
std::expected<bool, RenderError> MediaSource::feed(const AVStream* stream, AVCodecContext* codec, AVPacket* packet,
                                                  const std::function<void(const AVPacket&)>& beforeSend) {
    for (;;) {
        const int read = av_read_frame(format_.get(), packet);
        if (read == AVERROR_EOF) {
            // The null packet starts draining. The codec may still hand out output it held back,
            // so true means no more input, not no more pictures.
            avcodec_send_packet(codec, nullptr);
            return true;
        }
        if (read < 0) return std::unexpected(readerError(read));
        const bool ours = packet->stream_index == stream->index;
        // Runs before sending, so it also sees a packet the codec then rejects as damaged.
        if (ours && beforeSend) beforeSend(*packet);
        const int sent = ours ? avcodec_send_packet(codec, packet) : 0;
        av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR_INVALIDDATA) return std::unexpected(readerError(sent));
        if (ours && sent == 0) return false;
    }
}

void MediaSource::readOnly(int index) {
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (int(i) != index) format_->streams[i]->discard = AVDISCARD_ALL;
}

std::expected<CodecPtr, RenderError> MediaSource::decoder(int index, int threads) {
    const AVStream* stream = format_->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return std::unexpected(RenderError::reader(QStringLiteral("A track output was refused.")));
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) return std::unexpected(readerError(AVERROR(ENOMEM)));
    if (const int copied = avcodec_parameters_to_context(decoder.get(), stream->codecpar); copied < 0)
        return std::unexpected(readerError(copied));
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = threads;
    // The codec applies this limit itself, also when the picture size changes in the middle of the
    // stream.
    decoder->max_pixels = std::int64_t(MediaProbe::maxSide) * MediaProbe::maxSide;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (!frames_) frames_ = std::make_unique<FrameBuffers>();
        frames_->attach(decoder.get());
    }
    if (const int opened = avcodec_open2(decoder.get(), codec, nullptr); opened < 0)
        return std::unexpected(readerError(opened));
    return decoder;
}

// An H.264 or HEVC track of a QuickTime or MP4 file carries all its decoder
// needs in the header. Reading on to measure the stream, as a probe does,
// would decode its first pictures once more every time a track is opened.
bool MediaSource::describedByHeader(const AVFormatContext& format, const AVStream& stream) {
    const AVCodecParameters& p = *stream.codecpar;
    return std::string_view(format.iformat->name).starts_with("mov,") && p.codec_type == AVMEDIA_TYPE_VIDEO &&
           (p.codec_id == AV_CODEC_ID_H264 || p.codec_id == AV_CODEC_ID_HEVC) && p.width > 0 && p.height > 0 &&
           p.extradata_size > 0;
}

std::expected<MediaSource::Opened, RenderError> MediaSource::openStream(int fd, MediaKind kind, int index,
                                                                        AVMediaType type, int threads) {
    auto source = open(fd, kind);
    if (!source) return std::unexpected(source.error());
    auto stream = (*source)->stream(index, type);
    // The short path skips findStreamInfo and with it the size check, so that is made here. A
    // stream the header did not show takes the other branch and is looked up again after reading.
    if (stream && describedByHeader(*(*source)->format(), **stream)) {
        if ((*source)->oversized()) return std::unexpected(RenderError::reader(QStringLiteral("The video is too large.")));
    } else {
        if (auto found = (*source)->findStreamInfo(); !found) return std::unexpected(found.error());
        stream = (*source)->stream(index, type);
    }
    if (!stream) return std::unexpected(stream.error());
    auto codec = (*source)->decoder(index, threads);
    if (!codec) return std::unexpected(codec.error());
    (*source)->readOnly(index);
    // Moving the unique_ptr leaves the MediaSource in place, so the stream pointer stays valid.
    // Opened declares its codec last, so it is destroyed first, before the source whose buffers it
    // uses.
    return Opened{std::move(*source), *stream, std::move(*codec)};
}

}  // namespace pelmar::rendermedia
