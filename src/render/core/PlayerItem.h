#pragma once

#include "recording-model/core/EditorProject.h"
#include "recording-model/core/RecordingSession.h"
#include "render/core/AudioMixer.h"
#include "render/core/Composition.h"

#include <QImage>
#include <QSize>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace pelmar {

// What the editor's player plays: the edit's frames composed on demand and
// its mixed sound from any output time. Times are output seconds (after
// cuts, segment speeds and the export speed). Frames are at most 1080
// lines high, on a grid of 1/60 s, with only the blur marks baked in.
//
// An item is immutable apart from its compositor's held frames and its
// status; readers may be made and used on any threads, each reader by one
// thread at a time. Readers keep what they need of the item alive.
class PlayerItem {
public:
    static constexpr int framesPerSecond = 60;
    static constexpr int maxHeight = 1080;

    enum class Status { readyToPlay, failed };

    // The pointer, click rings, zooms and fades move in frames drawn this
    // often a second, as in the exported movie; a new screen or camera
    // picture is drawn at its own time on the grid.
    static constexpr int overlayRate = 30;

    // A composed frame and the output time it is shown from.
    struct Frame {
        QImage image;
        double time = 0;
        // Nothing new to draw: the reader's frame before it, whose picture
        // `image` is. Its source pictures are the same, and what moves over
        // them has not changed or is not due to move yet.
        bool same = false;
    };

    class VideoReader;
    class SoundReader;

    // `composition`'s instructions carry the item's own recipe; `project` is
    // the player project it was made from, `natural` the screen's pixels:
    // frames of other heights get recipes of their own from them.
    PlayerItem(std::shared_ptr<const Composition> composition, AudioBuild audio, EditorProject project,
               RecordingSession session, QSize natural);
    ~PlayerItem();

    double duration() const;
    // readyToPlay until a reader fails; then failed, with that error.
    Status status() const;
    std::optional<RenderError> error() const;

    QSize size() const;  // the frames' own size
    const Composition& composition() const;
    const AudioBuild& audio() const;

    // Frames at `height` lines (0, or at least the item's own: its own size).
    std::expected<std::unique_ptr<VideoReader>, RenderError> videoReader(int height = 0) const;
    // The mix from output time 0; null when the item has no sound at all.
    std::unique_ptr<SoundReader> soundReader() const;
    // The single frame at output second `t`, decoded afresh; a time past
    // the end shows the last picture, one before 0 (or not finite) the first.
    std::expected<QImage, RenderError> frame(double t, int height = 0) const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Frames one after the other from a seek: decoding reads each file forwards
// and reopens it only where the recording time jumps.
class PlayerItem::VideoReader {
public:
    ~VideoReader();

    // The next frame starts at output second `t`. Exact (no tolerance): the
    // grid frame showing `t`, decoded forwards to it. With a tolerance, the
    // first grid frame at or after the key frame the decoder starts from,
    // when that lies within [t - before, t + after].
    std::expected<void, RenderError> seek(double t, double toleranceBefore = 0, double toleranceAfter = 0);
    // The next frame on the 1/60 s grid; nothing after the last. The first
    // after a seek is always drawn; later ones may be the same picture.
    std::expected<std::optional<Frame>, RenderError> next();
    // Decodes the screen towards the frame next() draws, asking `stopped`
    // after each picture: whether next() is reached (false: stopped on the
    // way, and the decoding done so far serves the next seek ahead).
    std::expected<bool, RenderError> approach(const std::function<bool()>& stopped);
    // The same towards output second `t`, drawing nothing: an exact seek
    // to `t` then only draws. A next() before `t` opens the file again.
    std::expected<bool, RenderError> approach(double t, const std::function<bool()>& stopped);
    // Moves on to the grid frame showing output second `t` without drawing
    // the frames before it, reading the files on from where they are: how a
    // player that fell behind catches up. Never past the last frame; nothing
    // when `t` is not ahead.
    void skipTo(double t);

    QSize size() const;

private:
    friend class PlayerItem;
    struct Tracks;
    VideoReader(std::shared_ptr<Shared> item, std::shared_ptr<const FrameRecipe> recipe);

    std::shared_ptr<Shared> item_;
    std::shared_ptr<const FrameRecipe> recipe_;
    std::unique_ptr<Tracks> tracks_;
    std::int64_t index_ = 0;  // the next grid frame
    // The frame drawn last and what it shows; none after a seek.
    struct Drawn;
    std::unique_ptr<Drawn> drawn_;
};

// The mix as 48 kHz 16-bit interleaved stereo from a seek on.
class PlayerItem::SoundReader {
public:
    ~SoundReader();

    // Reading goes on from output second `t` (0 when before it).
    void seek(double t);
    // Up to `frames` stereo frames into `out`; how many, 0 at the end.
    std::expected<std::size_t, RenderError> read(std::int16_t* out, std::size_t frames);

private:
    friend class PlayerItem;
    explicit SoundReader(std::shared_ptr<Shared> item);

    std::shared_ptr<Shared> item_;
    std::unique_ptr<AudioMixer> mixer_;
};

}  // namespace pelmar
