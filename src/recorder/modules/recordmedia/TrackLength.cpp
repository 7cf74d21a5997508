// How much of a track file that may have been cut short can be played.
#include "recorder/modules/recordmedia/FFmpegErrors.h"
#include "recorder/modules/recordmedia/RecordMediaModule.h"
#include "shell/core/FFmpegObjects.h"

#include <sys/stat.h>

namespace pelmar::recordmedia {

using namespace pelmar::ffmpeg;

namespace {

struct AvioFreer {
    void operator()(AVIOContext* c) const {
        if (c) av_freep(&c->buffer);
        avio_context_free(&c);
    }
};

}  // namespace

std::expected<MediaTime, PlatformError> readableLength(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(PlatformError::posix(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(PlatformError::posix(EINVAL));
    if (st.st_size == 0) return MediaTime{};

    PreadFile file{fd, 0, st.st_size};
    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer) return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
    std::unique_ptr<AVIOContext, AvioFreer> io(
        avio_alloc_context(buffer, kBuffer, 0, &file, &PreadFile::read, nullptr, &PreadFile::seek));
    if (!io) {
        av_free(buffer);
        return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = &refuseOpen;
    // Only our own containers: QuickTime and MPEG-4.
    const AVInputFormat* mov = av_find_input_format("mov");
    if (const int opened = avformat_open_input(&raw, nullptr, mov, nullptr); opened < 0)
        return MediaTime{};  // not even a header: nothing plays
    InputPtr input(raw);
    if (input->nb_streams < 1) return MediaTime{};
    AVStream* stream = input->streams[0];
    for (unsigned i = 1; i < input->nb_streams; ++i) input->streams[i]->discard = AVDISCARD_ALL;

    // Reading to the end makes the demuxer index every fragment it finds.
    PacketPtr packet(av_packet_alloc());
    if (!packet) return std::unexpected(ffmpegError(AVERROR(ENOMEM)));
    while (av_read_frame(input.get(), packet.get()) >= 0) av_packet_unref(packet.get());

    // A sample counts only when all its bytes are in the file: the whole
    // ones end where the first cut one begins. When all are whole, the track
    // lasts as long as its fragments say (the last picture's own duration).
    const int entries = avformat_index_get_entries_count(stream);
    std::int64_t end = 0;
    bool cut = false;
    for (int i = 0; i < entries && !cut; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (!entry) break;
        if (entry->pos < 0 || entry->pos + entry->size > st.st_size) {
            end = entry->timestamp;
            cut = true;
        } else {
            end = std::max(end, entry->timestamp);
        }
    }
    if (!cut && entries > 0 && stream->duration != AV_NOPTS_VALUE) end = std::max(end, stream->duration);
    if (entries == 0) end = 0;
    return MediaTime(av_rescale_q(end, stream->time_base, {1, 1'000'000'000}));
}

}  // namespace pelmar::recordmedia
