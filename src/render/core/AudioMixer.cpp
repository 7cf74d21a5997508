/*
 * Turns the cut and retimed pieces of an edit into sample-exact placements for each sound source,
 * then decodes and sums those placements into 16-bit stereo. AudioLayout::build makes the plan
 * once, and an AudioMixer takes it over and plays it window by window. Each read() zeroes a float
 * buffer, lets add() mix each track into it, converts the sum and only then moves position_ on.
 * Each Source keeps its own decoder and place between calls, so the windows must follow one
 * another without gaps.
 */
#include "render/core/AudioMixer.h"

#include <algorithm>
#include <cmath>

namespace pelmar {

namespace AudioLayout {

std::int64_t sampleAt(MediaTime t) {
    // value x 4 / 5 without overflowing for any time a piece can have.
    const std::int64_t whole = t.value / 5, rest = t.value % 5;
    // Seven ticks give 1 * 4 + 2 * 4 / 5 = 5, the floor of 5.6.
    const std::int64_t samples = whole * 4 + rest * 4 / 5;
    // Integer division rounds towards zero, so a negative time with a remainder needs one less: -1
    // tick is -0.8 samples and must give -1, not 0.
    return t.value < 0 && rest ? samples - 1 : samples;
}

AudioTrack lay(const Footage& source, float volume, const OutputTimeline& timeline) {
    AudioTrack track{source, volume, {}};
    for (const OutputTimeline::Piece& piece : timeline.pieces) {
        const double end = std::min(source.duration, piece.rawEnd);
        // Written as a negation so that a NaN bound skips the piece too.
        if (!(end > piece.rawStart)) continue;
        MediaTime target = piece.length;
        if (end != piece.rawEnd) {
            // For a piece of raw 10 to 20 s and 300000 ticks, a source ending at 15 s has a share
            // of 0.5: 150000 ticks, or 120000 samples.
            const double share = (end - piece.rawStart) / (piece.rawEnd - piece.rawStart);
            target.value = std::max<std::int64_t>(0, std::llround(double(piece.length.value) * share));
        }
        const std::int64_t at = sampleAt(piece.start);
        // The difference of two rounded positions, not the rounded length: pieces of 3 ticks
        // starting at 3 and 6 get 2 and 3 samples, and the second starts at sample 4, just where
        // the first ends.
        const std::int64_t length = sampleAt(MediaTime{piece.start.value + target.value}) - at;
        if (length <= 0) continue;
        track.placements.append({piece.rawStart, end, piece.factor, at, length});
    }
    return track;
}

AudioTrack music(const Footage& music, float volume, const OutputTimeline& timeline) {
    AudioTrack track{music, volume, {}};
    // From its first sample: an MP3's timestamps start after its encoder delay.
    const MediaTime own = MediaTime::fromSeconds(music.duration - music.firstSample).value_or(MediaTime{0});
    const MediaTime played = std::min(own, timeline.duration);
    const std::int64_t length = sampleAt(played);
    if (length > 0)
        track.placements.append({music.firstSample, music.firstSample + played.seconds(), 1, 0, length});
    return track;
}

// 0 dB gives 1 and -20 dB gives 0.1.
float micVolume(double decibels) { return float(std::pow(10.0, decibels / 20)); }

AudioBuild build(const EditorProject& project, const std::optional<Footage>& screenAudio,
                 const std::optional<Footage>& mic, const std::optional<Footage>& musicFootage,
                 const OutputTimeline& timeline) {
    AudioBuild result;
    result.length = sampleAt(timeline.duration);
    if (screenAudio) result.tracks.append(lay(*screenAudio, 1, timeline));
    // A muted microphone gets no track at all, so the mixer never opens a decoder for it.
    if (mic && !project.audio.isMuted)
        result.tracks.append(lay(*mic, micVolume(project.audio.micGainDecibels), timeline));
    if (musicFootage && project.audio.music)
        result.tracks.append(music(*musicFootage, float(project.audio.music->volume), timeline));
    return result;
}

}  // namespace AudioLayout

// One track being played: its decoder and how far into its placements.
struct AudioMixer::Source {
    AudioTrack track;
    std::unique_ptr<SoundDecoder> decoder;
    qsizetype next = 0;      // the placement being played
    std::int64_t given = 0;  // its samples handed out so far
    bool started = false;    // its stretch has started in the decoder
};

AudioMixer::AudioMixer(AudioBuild build) : length_(build.length) {
    for (AudioTrack& track : build.tracks)
        sources_.push_back(std::make_unique<Source>(Source{std::move(track), nullptr, 0, 0, false}));
}

// Defined here because destroying the unique_ptrs needs the complete Source, which the header only
// declares.
AudioMixer::~AudioMixer() = default;

// Adds the track's part of the output samples [from, from + frames) to sum_, going through as many
// placements as the window touches. With a window of 1000 to 1512 and a placement of 200 samples
// at 1200, it fills 1200 to 1400 and then tries the next placement.
std::expected<void, RenderError> AudioMixer::add(Source& source, std::int64_t from, std::size_t frames) {
    const std::int64_t until = from + std::int64_t(frames);
    std::int64_t cursor = from;
    while (cursor < until && source.next < source.track.placements.size()) {
        const AudioPlacement& place = source.track.placements[source.next];
        // Not due yet: `next` stays put for a later window, and the gap keeps the zeroes of sum_.
        if (place.at >= until) break;
        const std::int64_t start = std::max(cursor, place.at);
        const std::int64_t end = std::min(until, place.at + place.length);
        if (!source.started) {
            // Opened when the first placement is due and reused for the later ones, each of which
            // calls start() with its own range and tempo.
            if (!source.decoder) {
                auto media = renderMedia();
                if (!media) return std::unexpected(media.error());
                auto opened = (*media)->openSound(source.track.footage.file.fd, source.track.footage.kind,
                                                  source.track.footage.stream);
                if (!opened) return std::unexpected(opened.error());
                source.decoder = std::move(*opened);
            }
            if (auto started = source.decoder->start(place.from, place.to, place.tempo); !started) return started;
            source.started = true;
            source.given = 0;
        }
        // Windows come in order, so the placement goes on where it stopped;
        // past the retimed sound's end the rest stays silent.
        std::int64_t wanted = end - start;
        float* into = sum_.data() + (start - from) * 2;
        piece_.resize(std::size_t(wanted) * 2);
        std::size_t got = 0;
        // The decoder may return fewer frames than asked for, so it is read until the stretch is
        // full or it returns 0.
        while (std::int64_t(got) < wanted) {
            auto read = source.decoder->read(piece_.data() + got * 2, std::size_t(wanted) - got);
            if (!read) return std::unexpected(read.error());
            if (*read == 0) break;
            got += *read;
        }
        const float volume = source.track.volume;
        for (std::size_t i = 0; i < got * 2; ++i) into[i] += piece_[i] * volume;
        // Counts the samples wanted, not those got, so a sound that runs out early still completes
        // its placement. Otherwise `next` would stay on it and `end` would fall before `start` in
        // a later window.
        source.given += wanted;
        cursor = end;
        if (source.given >= place.length) {
            ++source.next;
            source.started = false;
        }
    }
    return {};
}

std::expected<std::size_t, RenderError> AudioMixer::read(std::int16_t* out, std::size_t frames) {
    const std::size_t n = std::size_t(std::clamp<std::int64_t>(length_ - position_, 0, std::int64_t(frames)));
    if (n == 0) return 0;
    sum_.assign(n * 2, 0.0f);
    for (const auto& source : sources_)
        if (auto added = add(*source, position_, n); !added) return std::unexpected(added.error());
    for (std::size_t i = 0; i < n * 2; ++i) {
        const float scaled = std::nearbyint(sum_[i] * 32768.0f);
        // NaN and out-of-range values are dealt with before the cast, which is undefined for them:
        // a full-scale 1.0 scales to 32768 and becomes 32767.
        out[i] = std::isnan(scaled) ? 0 : std::int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
    }
    position_ += std::int64_t(n);
    return n;
}

}  // namespace pelmar
