/*
 * Keeps a track's movie growing on disk while it is recorded, by driving one FFmpeg muxer. A
 * caller creates the file, adds a stream from an opened encoder, starts it, stores packets and
 * then finishes or abandons it; the header needs the stream, so that order is fixed. The context
 * in output_ is the state: set while the movie is open, and cleared on closing, after which
 * packets are refused.
 */
#include "recorder/modules/recordmedia/MovieFile.h"

#include <fcntl.h>
#include <unistd.h>

namespace pelmar::recordmedia {

MovieFile::~MovieFile() = default;

std::expected<std::unique_ptr<MovieFile>, PlatformError> MovieFile::create(const std::filesystem::path& file,
                                                                           const char* format) {
    // FFmpeg's log level belongs to the whole process; the static sets it once, at the first call.
    static const bool quiet = (av_log_set_level(AV_LOG_FATAL), true);  // failures come back as errors
    (void)quiet;
    const std::string path = std::filesystem::absolute(file).string();
    // FFmpeg's own open for writing would truncate a file already there. Making it here first
    // turns a taken name into EEXIST; FFmpeg then opens the path itself.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(PlatformError::posix(errno, QStringLiteral("Creating the track file failed.")));
    ::close(fd);

    auto movie = std::make_unique<MovieFile>();
    // Named with "file:" so that nothing in the path reads as a protocol.
    const std::string url = "file:" + path;
    AVFormatContext* raw = nullptr;
    if (const int made = avformat_alloc_output_context2(&raw, nullptr, format, url.c_str()); made < 0)
        return std::unexpected(ffmpegError(made));
    // Owned from here on, so the early returns below free the muxer; Closer passes over a pb that
    // is still null.
    movie->output_.reset(raw);
    raw->protocol_whitelist = av_strdup("file");
    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    const int io = avio_open2(&raw->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (io < 0) return std::unexpected(ffmpegError(io, QStringLiteral("Opening the track file failed.")));
    return movie;
}

bool MovieFile::globalHeader() const { return output_->oformat->flags & AVFMT_GLOBALHEADER; }

std::expected<AVStream*, PlatformError> MovieFile::addStream(const AVCodecContext* codec) {
    AVStream* stream = avformat_new_stream(output_.get(), nullptr);
    if (!stream) return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
    if (const int copied = avcodec_parameters_from_context(stream->codecpar, codec); copied < 0)
        return std::unexpected(ffmpegError(copied));
    // Only a wish: writing the header may change it, so senders rescale their packets to the
    // stream's own base.
    stream->time_base = codec->time_base;
    return stream;
}

std::expected<void, PlatformError> MovieFile::start() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+delay_moov+write_colr", 0);
    av_dict_set(&options, "frag_duration", "1000000", 0);  // microseconds
    const int started = avformat_write_header(output_.get(), &options);
    av_dict_free(&options);
    if (started < 0) return std::unexpected(ffmpegError(started, QStringLiteral("Starting the movie failed.")));
    lastFragment_ = std::chrono::steady_clock::now();
    return {};
}

std::expected<void, PlatformError> MovieFile::store(AVPacket* packet) {
    if (!output_) return std::unexpected(refused(QStringLiteral("The track is closed.")));
    if (const int written = av_write_frame(output_.get(), packet); written < 0)
        return std::unexpected(ffmpegError(written, QStringLiteral("Writing the movie failed.")));
    const auto now = std::chrono::steady_clock::now();
    // frag_duration counts track time, this counts real time, and only when a packet arrives: one
    // coming 1.2 s after the last forced cut makes the null packet below end the fragment.
    if (now - lastFragment_ >= std::chrono::seconds(1)) {
        lastFragment_ = now;
        if (const int flushed = av_write_frame(output_.get(), nullptr); flushed < 0)
            return std::unexpected(ffmpegError(flushed, QStringLiteral("Writing the movie failed.")));
    }
    avio_flush(output_->pb);
    // avio_flush returns nothing; a write that failed, as on a full disk, shows only in this
    // field.
    if (const int error = output_->pb->error; error < 0)
        return std::unexpected(ffmpegError(error, QStringLiteral("Writing the movie failed.")));
    return {};
}

std::expected<void, PlatformError> MovieFile::finish() {
    if (!output_) return std::unexpected(refused(QStringLiteral("The track is closed.")));
    if (const int written = av_write_trailer(output_.get()); written < 0)
        return std::unexpected(ffmpegError(written, QStringLiteral("Completing the movie failed.")));
    // Closed by hand because Closer drops the result. This also nulls pb, so the reset that
    // follows does not close it twice.
    const int closed = avio_closep(&output_->pb);
    output_.reset();
    if (closed < 0) return std::unexpected(ffmpegError(closed, QStringLiteral("Closing the movie failed.")));
    return {};
}

void MovieFile::abandon() { output_.reset(); }

}  // namespace pelmar::recordmedia
