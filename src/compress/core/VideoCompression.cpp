/*
 * Plans and runs the re-encoding of one movie, and keeps the result only when it is worth having.
 * compressVideo takes a scratch path, encodeVideo has videoJob probe the input and plan its
 * streams, and the transcoder carries out that plan. keepSmallerOfSameLength then judges the
 * written file, so it has to run after the encode has ended. Either the caller gets the file with
 * both sizes, or the scratch folder goes.
 */
#include "compress/core/VideoCompression.h"

#include "compress/core/AudioCompression.h"
#include "compress/core/CompressionLevels.h"
#include "compress/core/MediaTranscode.h"
#include "compress/core/Scratch.h"

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace pelmar::Capture {

namespace {

// Twice the half side rounded, halves away from zero; at least 2.
double evenSide(double side, double scale) { return std::max(2.0, 2 * std::round(side * scale / 2)); }

}  // namespace

// With a side cap of 1280, a 1920 x 1080 source gets scale 2/3 and becomes 1280 x 720. A source
// rate of 6,000,000 is then multiplied by the area ratio 4/9, giving about 2,666,666 before the
// level's factor.
VideoOutput videoOutput(double width, double height, float dataRate, float frameRate, CompressionLevel level) {
    const LevelParameters& p = parameters(level);
    const double longer = std::max(width, height);
    // A cap of 0 or less means no cap, and the minimum with 1.0 keeps small pictures from being
    // enlarged.
    const double scale = p.videoMaxSide > 0 && longer > 0 ? std::min(1.0, p.videoMaxSide / longer) : 1.0;
    const double w = evenSide(width, scale), h = evenSide(height, scale);
    const double sourceArea = width * height, area = w * h;
    double base;
    // Without a known rate, 1280 x 720 at an unknown frame rate counts as 30 frames: 921,600 * 0.1
    // * 30 = 2,764,800.
    if (dataRate > 0)
        base = sourceArea > 1 ? dataRate * (area / sourceArea) : dataRate * area;
    else
        base = area * 0.1 * (frameRate > 0 ? frameRate : 30.0);
    const double target = base * p.videoBitRateFactor;
    // Past what any encoder takes (no real track gets here), the floor holds.
    std::int64_t bitRate = std::isfinite(target) && target < 1e12 ? static_cast<std::int64_t>(target) : 0;
    if (bitRate < 250001) bitRate = 250000;
    return {static_cast<int>(w), static_cast<int>(h), bitRate};
}

std::optional<TranscodeJob> videoJob(const fs::path& input, CompressionLevel level, const fs::path& output) {
    const std::optional<MediaInfo> info = probeMedia(input);
    if (!info) return std::nullopt;
    const StreamInfo* video = info->firstVideo();
    // Written as a negated comparison so that a NaN duration is refused too; progress is later
    // divided by this value.
    if (!video || !(info->duration > 0) || video->width <= 0 || video->height <= 0) return std::nullopt;
    const VideoOutput size = videoOutput(video->width, video->height, estimatedDataRate(*info, *video),
                                         video->frameRate, level);
    TranscodeJob job{input, output, "mp4", {}, info->duration, true};
    // The video goes first because the first track reports progress. Its final 0 is the crf, which
    // selects the average bit rate. A movie without sound simply gets no second track.
    job.tracks.push_back({video->index, TrackPlan::Mode::video, {size.width, size.height, size.bitRate, 0}, {}});
    if (const StreamInfo* audio = info->firstAudio())
        job.tracks.push_back({audio->index, TrackPlan::Mode::audio, {}, aacSettings(level, channelCount(info))});
    return job;
}

bool encodeVideo(const fs::path& input, CompressionLevel level, const fs::path& output, const Progress& progress,
                 std::stop_token stop) {
    const std::optional<TranscodeJob> job = videoJob(input, level, output);
    return job && transcode(*job, progress, std::move(stop));
}

bool sameLength(const fs::path& first, const fs::path& second) {
    const std::optional<MediaInfo> a = probeMedia(first);
    if (!a) return false;
    const std::optional<MediaInfo> b = probeMedia(second);
    return b && sameLength(a->duration, b->duration);
}

std::optional<CompressionResult> keepSmallerOfSameLength(bool written, const fs::path& output,
                                                        const fs::path& input) {
    // A failed encode counts as size 0, so a partial file is never kept. An equal size is refused
    // as well. The length test comes last because it has to probe both files.
    const std::int64_t before = size(input), after = written ? size(output) : 0;
    if (after > 0 && (before == 0 || after < before) && sameLength(input, output))
        return CompressionResult{output, before, after};
    removeScratchFolder(output);
    return std::nullopt;
}

std::optional<CompressionResult> compressVideo(const fs::path& input, CompressionLevel level,
                                               const Progress& progress, std::stop_token stop) {
    const std::optional<fs::path> out = scratchFile(input.stem().string() + "-compressed", "mp4");
    if (!out) return std::nullopt;
    // The encode is an argument, so it has finished before the sizes are read. A failed or stopped
    // encode takes the same way out, which removes the folder.
    return keepSmallerOfSameLength(encodeVideo(input, level, *out, progress, stop), *out, input);
}

}  // namespace pelmar::Capture
