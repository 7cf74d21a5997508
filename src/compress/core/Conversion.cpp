/*
 * Converts one media file to another format. `convert` makes the scratch file, hands its path to
 * the helper for the target and judges the outcome by the helper's answer and by the size of what
 * was written. Pictures are encoded in memory and written whole, sound goes to `transcodeAudio`,
 * and movies become a transcode job or, for GIF, a series of sampled pictures. The helpers leave a
 * half-written file where it is, because `convert` removes the output whenever it has no result to
 * return.
 */
#include "compress/core/Conversion.h"

#include "compress/core/AudioCompression.h"
#include "compress/core/GifWriter.h"
#include "compress/core/HeifImage.h"
#include "compress/core/ImageCompression.h"
#include "compress/core/MediaKind.h"
#include "compress/core/MediaTranscode.h"
#include "compress/core/Scratch.h"

#include <QBuffer>
#include <QImageWriter>
#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace pelmar::Capture {

namespace {

// Used for JPEG and HEIC alike; the PNG path never reads it.
constexpr int kImageQuality = 90;
constexpr int kHighQualityCrf = 18;
constexpr int kConvertedAacBitRate = 256000;
constexpr double kConvertedSampleRate = 44100;
// `gifFrameCount` has the same rate written as a factor of 10, so the two must change together or
// the sampled times no longer match the number of pictures.
constexpr double kGifSecondsPerFrame = 0.1;
constexpr int kGifBox = 480;

bool convertImage(const fs::path& source, ConvertTarget target, const fs::path& output) {
    if (target != ConvertTarget::jpg && target != ConvertTarget::png && target != ConvertTarget::heic) return false;
    // The level matters only for the size that `scaledImage` gives; the quality comes from the
    // constant above, not from the level.
    std::optional<QImage> image = scaledImage(source, CompressionLevel::light);
    if (!image) return false;
    if (target == ConvertTarget::heic) {
        const std::optional<QByteArray> heic = Heif::encode(*image, kImageQuality);
        return heic && writeScratch(output, *heic);
    }
    // JPEG has no transparency, so the picture is laid on white first; when the flattening yields
    // nothing, the picture is encoded as it was read.
    if (target == ConvertTarget::jpg)
        if (std::optional<QImage> flat = flattenedOnWhite(*image)) image = std::move(flat);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, target == ConvertTarget::jpg ? "jpeg" : "png");
    // Qt reads a PNG "quality" as the inverse of its deflate effort; PNG keeps
    // the writer's default.
    if (target == ConvertTarget::jpg) writer.setQuality(kImageQuality);
    // The encoder fills the memory buffer first, so a failed encoding never touches the output
    // file.
    return writer.write(*image) && writeScratch(output, bytes);
}

// Video first (it reports progress), then sound.
std::vector<const StreamInfo*> videoFirst(const MediaInfo& info) {
    std::vector<const StreamInfo*> streams = info.movieStreams();
    // The stable partition keeps the streams' own order within the video group and within the
    // rest.
    std::stable_partition(streams.begin(), streams.end(),
                          [](const StreamInfo* s) { return s->type == StreamInfo::Type::video; });
    return streams;
}

bool convertToMP4(const fs::path& source, const fs::path& output, const Progress& progress, std::stop_token stop) {
    const std::optional<MediaInfo> info = probeMedia(source);
    // Written as a negated comparison so that a NaN duration is refused too; `<= 0` would let it
    // through.
    if (!info || !(info->duration > 0)) return false;
    // Decided for the whole file: if it is false, every stream is encoded anew, including those
    // that could have been copied.
    const bool passthrough = mp4Passthrough(*info);
    TranscodeJob job{source, output, "mp4", {}, info->duration};
    for (const StreamInfo* s : videoFirst(*info)) {
        if (passthrough) {
            job.tracks.push_back({s->index, TrackPlan::Mode::copy, {}, {}});
        } else if (s->type == StreamInfo::Type::video) {
            // 4:2:0 pictures need even sides.
            const auto even = [](int side) { return std::max(2, 2 * int(std::lround(side / 2.0))); };
            // An odd side is rounded up: 1081 gives lround(540.5) = 541 and so 1082. The lower
            // bound of 2 covers a side of 0.
            job.tracks.push_back(
                {s->index, TrackPlan::Mode::video, {even(s->width), even(s->height), 0, kHighQualityCrf}, {}});
        } else {
            // Zero channels count as mono, and more than two are mixed down to stereo.
            const int channels = s->channels < 2 ? 1 : 2;
            job.tracks.push_back({s->index, TrackPlan::Mode::audio, {},
                                  aacSettings(kConvertedAacBitRate, kConvertedSampleRate, channels)});
        }
    }
    return !job.tracks.empty() && transcode(job, progress, std::move(stop));
}

bool convertToGIF(const fs::path& source, const fs::path& output, const Progress& progress, std::stop_token stop) {
    const std::optional<MediaInfo> info = probeMedia(source);
    if (!info || !(info->duration > 0)) return false;
    const int count = gifFrameCount(info->duration);
    FrameRequest request{{}, kGifBox};
    // A movie of 2.55 seconds gets 25 pictures, at 0, 0.1 and so on up to 2.4 seconds.
    for (int i = 0; i < count; ++i) request.times.push_back(i * kGifSecondsPerFrame);
    std::unique_ptr<GifWriter> writer;
    QSize size;
    bool failed = false;
    // GIF delays are counted in hundredths of a second, so 0.1 becomes 10.
    const int centiseconds = static_cast<int>(std::lround(kGifSecondsPerFrame * 100));
    const bool read = movieFrames(
        source, request,
        [&](int position, const QImage& picture) {
            // The callback has no way to end the reading, so after a failure the remaining
            // pictures are merely ignored.
            if (failed) return;
            // The writer is made on the first picture, because only then is the size within the
            // box known.
            if (!writer) {
                size = picture.size();
                writer = GifWriter::create(output, size, 0);
            }
            // A movie that changes its size mid-way keeps the first one.
            failed = !writer || !writer->add(picture.size() == size ? picture
                                                                     : picture.scaled(size, Qt::IgnoreAspectRatio,
                                                                                      Qt::SmoothTransformation),
                                             centiseconds);
            if (!failed && progress) progress(double(position + 1) / count);
        },
        stop);
    // `finish` comes last and only if nothing failed or was stopped. A movie that delivered no
    // picture has no writer and counts as a failure.
    return read && !failed && writer && !stop.stop_requested() && writer->finish();
}

}  // namespace

// 3.27 seconds give 32 pictures, 60 seconds give 200 and 0.05 seconds give 1 instead of 0. The cap
// comes before the cast, so a huge duration cannot overflow the int.
int gifFrameCount(double seconds) { return std::max(1, static_cast<int>(std::min(seconds, 20.0) * 10)); }

std::optional<CompressionResult> convert(const fs::path& source, ConvertTarget target, const Progress& progress,
                                         std::stop_token stop) {
    const std::string ext = rawValue(target).toStdString();
    // Tested before the scratch file is made, so this way out leaves nothing to remove.
    if (lowerExtension(source) == ext) return std::nullopt;
    const std::optional<fs::path> output = scratchFile(source.stem().string(), ext);
    if (!output) return std::nullopt;
    bool ok = false;
    switch (target) {
    case ConvertTarget::jpg:
    case ConvertTarget::png:
    case ConvertTarget::heic: ok = convertImage(source, target, *output); break;
    case ConvertTarget::mp4: ok = convertToMP4(source, *output, progress, stop); break;
    case ConvertTarget::gif: ok = convertToGIF(source, *output, progress, stop); break;
    case ConvertTarget::m4a:
        ok = transcodeAudio(source, aacSettings(kConvertedAacBitRate, kConvertedSampleRate, channelCount(source)),
                            "ipod", *output, progress, stop);
        break;
    case ConvertTarget::wav:
        ok = transcodeAudio(source, {AudioSettings::Format::pcm16, kConvertedSampleRate, channelCount(source), 0}, "wav",
                            *output, progress, stop);
        break;
    }
    // The stop is asked for again because the picture conversions never receive the token, and the
    // others may finish just as it arrives.
    if (ok && !stop.stop_requested()) {
        const std::int64_t after = size(*output);
        if (after > 0) return CompressionResult{*output, size(source), after};
    }
    std::error_code ec;
    fs::remove(*output, ec);  // the folder stays, empty
    return std::nullopt;
}

}  // namespace pelmar::Capture
