#pragma once

#include "recording-model/core/EditorProject.h"
#include "render/core/Footage.h"
#include "render/core/MediaTime.h"
#include "render/core/OutputTimeline.h"

#include <QList>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace pelmar {

// The sound every audio path of the renderer hands on: 16-bit signed
// little-endian interleaved PCM, 48000 Hz, two channels.
struct PcmSettings {
    int bitDepth = 16;
    bool isFloat = false;
    bool isBigEndian = false;
    bool isNonInterleaved = false;
    int sampleRate = 48000;
    int channels = 2;
};

// One stretch of a source laid into the output.
struct AudioPlacement {
    double from = 0;          // raw seconds of the source where it starts
    double to = 0;            // and ends
    double tempo = 1;         // source seconds per output second; the pitch is kept
    std::int64_t at = 0;      // the output sample it starts at
    std::int64_t length = 0;  // output samples; the retimed sound is cut or padded with silence to it

    bool operator==(const AudioPlacement&) const = default;
};

// One source of the mix at one constant level.
struct AudioTrack {
    Footage footage;
    float volume = 1;
    QList<AudioPlacement> placements;  // in output order, never overlapping
};

// The sound of one edit.
struct AudioBuild {
    QList<AudioTrack> tracks;  // the screen's sound, the microphone, the music: each only when present
    std::int64_t length = 0;   // output samples: the whole output

    bool isEmpty() const { return tracks.isEmpty(); }
};

// How the sound of an edit is laid out: the screen's sound and the
// microphone follow the cut and retimed pieces exactly like the screen
// video; the music plays once from the start of the output.
namespace AudioLayout {

inline constexpr int rate = 48000;

// The output sample at `t`: ticks x 48000 / 60000, rounded down, so pieces
// laid end to end in ticks meet at one sample.
std::int64_t sampleAt(MediaTime t);

// `source` laid along the pieces: a piece after the source's end is left
// out; a piece in which it ends gets sound only for the matching share of
// its length.
AudioTrack lay(const Footage& source, float volume, const OutputTimeline& timeline);

// The music from output time 0, once, from its first sample: cut at the
// output's or its own end, never cut by the pieces, retimed or repeated.
AudioTrack music(const Footage& music, float volume, const OutputTimeline& timeline);

// The microphone's level for a gain in decibels: 10^(gain / 20).
float micVolume(double decibels);

// Screen sound at level 1; the microphone unless muted, at its gain; the
// music at its volume.
AudioBuild build(const EditorProject& project, const std::optional<Footage>& screenAudio,
                 const std::optional<Footage>& mic, const std::optional<Footage>& music,
                 const OutputTimeline& timeline);

}  // namespace AudioLayout

// Plays an AudioBuild: each track decoded, resampled and retimed in turn,
// summed in float and saturated to 16 bits (a loud sum clips, it never
// wraps). Reads forwards only; one thread at a time.
class AudioMixer {
public:
    explicit AudioMixer(AudioBuild build);
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // The next `frames` (or fewer at the end) frames of the mix into `out`,
    // interleaved; how many, 0 at the end.
    std::expected<std::size_t, RenderError> read(std::int16_t* out, std::size_t frames);

    // Output samples read so far.
    std::int64_t position() const { return position_; }

private:
    struct Source;
    std::expected<void, RenderError> add(Source& source, std::int64_t from, std::size_t frames);

    std::int64_t length_;
    std::int64_t position_ = 0;
    std::vector<std::unique_ptr<Source>> sources_;
    std::vector<float> sum_;
    std::vector<float> piece_;
};

}  // namespace pelmar
