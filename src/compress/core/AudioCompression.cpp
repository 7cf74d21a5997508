/*
 * Turns the first sound track of a file into a new sound file by describing the work in one
 * TranscodeJob and handing it to the shared transcoder. compressAudio picks the scratch path and
 * the AAC settings, runs transcodeAudio, and leaves the choice between result and nothing to
 * keepSmallerOfSameLength.
 */
#include "compress/core/AudioCompression.h"

#include "compress/core/CompressionLevels.h"
#include "compress/core/MediaTranscode.h"
#include "compress/core/Scratch.h"
#include "compress/core/VideoCompression.h"

namespace fs = std::filesystem;

namespace pelmar::Capture {

AudioSettings aacSettings(CompressionLevel level, int channels) {
    const LevelParameters& p = parameters(level);
    // Calls the three-argument overload, not itself. Every count but 1 takes the stereo rate.
    return aacSettings(channels == 1 ? p.aacMonoBitRate : p.aacStereoBitRate, p.aacSampleRate, channels);
}

bool transcodeAudio(const fs::path& input, const AudioSettings& settings, const std::string& muxer,
                    const fs::path& output, const Progress& progress, std::stop_token stop) {
    const std::optional<MediaInfo> info = probeMedia(input);
    if (!info) return false;
    const StreamInfo* audio = info->firstAudio();
    // A source without a sound track, or without a length above zero, fails before the transcoder
    // starts.
    if (!audio || !(info->duration > 0)) return false;
    const bool m4a = muxer == "ipod";
    TranscodeJob job{input, output, muxer, {{audio->index, TrackPlan::Mode::audio, {}, settings}}, info->duration};
    job.copyTags = m4a;
    job.copyCover = m4a;
    return transcode(job, progress, std::move(stop));
}

std::optional<CompressionResult> compressAudio(const fs::path& input, CompressionLevel level,
                                               const Progress& progress, std::stop_token stop) {
    const std::optional<fs::path> out = scratchFile(input.stem().string() + "-compressed", "m4a");
    if (!out) return std::nullopt;
    const AudioSettings settings = aacSettings(level, channelCount(input));
    return keepSmallerOfSameLength(transcodeAudio(input, settings, "ipod", *out, progress, stop), *out, input);
}

}  // namespace pelmar::Capture
