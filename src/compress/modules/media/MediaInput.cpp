/*
 * Opens local media files and their decoders, and turns stream timestamps into times counted from
 * the file's start. openInput takes its address from fileUrl and its way of stopping from
 * interruptOn; openDecoder then works on a stream of the opened input. secondsOf relies on
 * startOffset for the shift.
 */
#include "compress/modules/media/MediaInput.h"

namespace pelmar::media {

std::string fileUrl(const std::filesystem::path& file) {
    return "file:" + std::filesystem::absolute(file).string();
}

// The callback keeps the bare pointer, so the token must outlive the context that uses it.
AVIOInterruptCB interruptOn(const std::stop_token* stop) {
    return {[](void* opaque) { return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0; },
            const_cast<std::stop_token*>(stop)};
}

std::optional<InputPtr> openInput(const std::filesystem::path& file, const std::stop_token* stop) {
    // Allocated by hand so that the interrupt callback is in place before opening can block.
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return std::nullopt;
    if (stop) raw->interrupt_callback = interruptOn(stop);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&raw, fileUrl(file).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return std::nullopt;  // `raw` is freed
    InputPtr input(raw);
    if (input->probe_score <= AVPROBE_SCORE_RETRY) return std::nullopt;
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return std::nullopt;
    return input;
}

CodecPtr openDecoder(const AVStream* stream, int threads) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return nullptr;
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = threads;
    decoder->max_pixels = kMaxPixels;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
    return decoder;
}

std::int64_t startOffset(const AVFormatContext* format, const AVStream* stream) {
    if (format->start_time == AV_NOPTS_VALUE) return 0;
    return av_rescale_q(format->start_time, AV_TIME_BASE_Q, stream->time_base);
}

double secondsOf(const AVFormatContext* format, const AVStream* stream, std::int64_t timestamp) {
    // With a time base of 1/1000 and a start time of 1 s the offset is 1000, so timestamp 1500
    // gives 0.5 s.
    return static_cast<double>(timestamp - startOffset(format, stream)) * av_q2d(stream->time_base);
}

}  // namespace pelmar::media
