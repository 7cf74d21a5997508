#pragma once

#include "render/core/Footage.h"

#include <QImage>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace pelmar {

// Which frame of one video track is on screen at a recording time, by sample
// and hold: the last frame whose time is not after it, kept until the next
// frame's time comes. Reads strictly forwards; the export keeps one for the
// screen and one for the camera and asks them for every output frame, and
// the preview uses it the same way.
//
// Calling order: open(from), then frame(at) with times that do not
// decrease; open again whenever the caller jumps (the export reopens at the
// start of every output piece). Times are the file's own (recording time).
// Decoded frames are held by reference; only a frame handed out is turned
// into pixels, once. Not thread-safe: one thread at a time.
class HeldFrames {
public:
    // A frame and its presentation time in seconds.
    struct Sample {
        QImage image;  // premultiplied ARGB32
        double time = 0;
    };

    // Frames whose time is within this of a time asked for count as not
    // after it: timestamps and output times come by different arithmetic.
    static constexpr double slack = 1e-6;

    explicit HeldFrames(Footage footage);
    ~HeldFrames();
    HeldFrames(HeldFrames&&) noexcept;
    HeldFrames& operator=(HeldFrames&&) noexcept;

    // Starts reading at `from` (0 when negative). The decoder goes back to the
    // key frame before it, so the first frame delivered is the last one at or
    // before `from` (or the first of the track when it starts later). At or
    // past the footage's end nothing is read and the frame held so far stays.
    std::expected<void, RenderError> open(double from);

    // The frame held at `t`; a null image while no frame has been read.
    std::expected<QImage, RenderError> frame(double t);
    // The decoded frame held at `t`, not turned into pixels; null while no
    // frame has been read.
    std::expected<std::shared_ptr<const VideoFrame>, RenderError> held(double t);
    // Reads one more frame on the way to `t`, turning none into pixels:
    // whether the frame held at `t` is reached. A caller decoding far can
    // stop between steps; frame(t) finishes the way.
    std::expected<bool, RenderError> step(double t);
    // Whether reading on from the frame held now to `t` goes through no key
    // frame that opening at `t` would start from: then reading on never
    // costs more than opening again. False when that is not known.
    bool readsOnTo(double t) const;

    // The times the caller will still ask for: none in [from, until) unless
    // `asked(from, until)`. Frames on screen only over such stretches need
    // not be decoded. Stays across openings; an empty function (the
    // default) asks for every time.
    void askOnly(std::function<bool(double from, double until)> asked);

    // The time of the frame held now; nothing while no frame has been read.
    std::optional<double> heldTime() const { return current_ ? std::optional(current_->time) : std::nullopt; }

    // The first frame of the track, or nothing when it yields none.
    static std::expected<std::optional<Sample>, RenderError> firstFrame(const Footage& footage);

private:
    struct Held {
        std::shared_ptr<const VideoFrame> frame;
        double time = 0;
    };

    // The next frame the footage shows: timestamped, not before its first
    // sample (less 0.5 ms); nothing at the end.
    std::expected<std::optional<Held>, RenderError> nextUsable();

    Footage footage_;
    std::function<bool(double, double)> asked_;
    std::unique_ptr<VideoDecoder> decoder_;  // made at the first opening that reads, then sought
    bool reading_ = false;                   // opened within the footage and not yet at its end
    bool fresh_ = false;                     // opened, no frame asked for since
    std::optional<Held> current_;
    std::optional<Held> upcoming_;
    QImage image_;                            // the pixels of imageOf_
    std::shared_ptr<const VideoFrame> imageOf_;  // the frame last handed out, kept so its address stays its own
};

}  // namespace pelmar
