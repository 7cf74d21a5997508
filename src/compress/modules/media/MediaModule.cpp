// Movies and sound through FFmpeg, opened on first use.
#include "compress/modules/media/MediaModule.h"

#include "compress/modules/media/FrameGrabber.h"
#include "compress/modules/media/MediaInput.h"
#include "compress/modules/media/TranscodePump.h"
#include "platform/core/Modules.h"

namespace pelmar {
namespace {

using Capture::MediaInfo;
using Capture::StreamInfo;

// Failures are answered by the results; FFmpeg's own complaints about
// damaged input would only clutter the program's standard error.
void quietLibraries() {
    // The static's initializer runs once, even with several threads calling; the comma expression
    // only supplies a value to store.
    static const bool quiet = (av_log_set_level(AV_LOG_FATAL), true);
    (void)quiet;
}

std::optional<MediaInfo> readInfo(const std::filesystem::path& file) {
    std::optional<media::InputPtr> input = media::openInput(file);
    if (!input) return std::nullopt;
    const AVFormatContext* format = input->get();
    MediaInfo info;
    // The container counts in units of 1/AV_TIME_BASE s, so 2500000 becomes 2.5 s. An unknown
    // duration leaves the field at its default.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        info.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    // With an error code the size query does not throw, so a failure gives size 0 and the streams
    // are still reported.
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    info.fileSize = ec ? 0 : static_cast<std::int64_t>(size);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        const AVCodecParameters* p = s->codecpar;
        StreamInfo stream;
        stream.index = s->index;
        stream.type = p->codec_type == AVMEDIA_TYPE_VIDEO   ? StreamInfo::Type::video
                      : p->codec_type == AVMEDIA_TYPE_AUDIO ? StreamInfo::Type::audio
                                                            : StreamInfo::Type::other;
        stream.codec = avcodec_get_name(p->codec_id);
        // Cover art has the type video as well; this flag is what tells it from a movie's
        // pictures.
        stream.attachedPicture = (s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        stream.bitRate = p->bit_rate > 0 ? p->bit_rate : 0;
        stream.width = p->width;
        stream.height = p->height;
        // Both parts are checked because an unknown rate may be 0/0; 30000/1001 gives about 29.97.
        if (s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0)
            stream.frameRate = static_cast<float>(av_q2d(s->avg_frame_rate));
        stream.channels = p->ch_layout.nb_channels;
        info.streams.push_back(std::move(stream));
    }
    return info;
}

std::optional<MediaInfo> probe(const std::filesystem::path& file) {
    quietLibraries();
    // Exceptions, such as a failed allocation, end here as an empty result instead of passing
    // through the module's function pointer.
    try {
        return readInfo(file);
    } catch (...) {
        return std::nullopt;
    }
}

bool transcode(const Capture::TranscodeJob& job, const Capture::Progress& progress, std::stop_token stop) {
    quietLibraries();
    // Needs no try block of its own, since media::transcode turns exceptions into false;
    // media::frames below does the same.
    return media::transcode(job, progress, std::move(stop));
}

bool frames(const std::filesystem::path& file, const Capture::FrameRequest& request,
            const std::function<void(int, const QImage&)>& sink, std::stop_token stop) {
    quietLibraries();
    return media::frames(file, request, sink, std::move(stop));
}

}  // namespace
}  // namespace pelmar

// The functions are matched to MediaModule's pointers by position, so their order must follow the
// fields: probe, transcode, frames.
PELMAR_MODULE(pelmar::MediaModule, {&pelmar::probe, &pelmar::transcode, &pelmar::frames})
