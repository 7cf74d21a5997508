/*
 * Keeps a window of two decoded frames, the one on screen and the one after it, and moves it
 * forward until the later one lies past the time asked for. Opening seeks the decoder and empties
 * the later slot; step then advances the window by at most one frame, held repeats step until the
 * time is reached, and frame turns the result into pixels. The current frame survives an opening,
 * so it stays the answer when nothing more can be read.
 */
#include "render/core/HeldFrames.h"

#include <algorithm>
#include <cmath>

namespace pelmar {

HeldFrames::HeldFrames(Footage footage) : footage_(std::move(footage)) {}
HeldFrames::~HeldFrames() = default;
HeldFrames::HeldFrames(HeldFrames&&) noexcept = default;
HeldFrames& HeldFrames::operator=(HeldFrames&&) noexcept = default;

std::expected<void, RenderError> HeldFrames::open(double from) {
    reading_ = false;
    upcoming_.reset();
    fresh_ = true;
    // NaN becomes 0 as well: the comparison inside max fails and the first argument stands.
    from = std::max(0.0, from);
    if (!(footage_.duration > from)) return {};
    if (!decoder_) {
        auto media = renderMedia();
        if (!media) return std::unexpected(media.error());
        auto made = (*media)->openVideo(footage_.file.fd, footage_.kind, footage_.stream);
        if (!made) return std::unexpected(made.error());
        decoder_ = std::move(*made);
        // A filter set before the decoder existed could only be stored, so it is handed over now.
        if (asked_) askOnly(asked_);
    }
    if (auto sought = decoder_->seek(from); !sought) return sought;
    reading_ = true;
    return {};
}

void HeldFrames::askOnly(std::function<bool(double from, double until)> asked) {
    asked_ = std::move(asked);
    if (!decoder_) return;
    if (!asked_) return decoder_->askOnly({});
    // A frame is held for the times from its own less the slack to the next one's less the slack.
    decoder_->askOnly([asked = asked_](double from, double until) { return asked(from - slack, until - slack); });
}

std::expected<std::optional<HeldFrames::Held>, RenderError> HeldFrames::nextUsable() {
    while (reading_) {
        auto next = decoder_->next();
        if (!next) return std::unexpected(next.error());
        if (!*next) {
            reading_ = false;
            break;
        }
        const double time = (*next)->time();
        // With a first sample at 2.0, a frame at 1.9994 is dropped and one at 1.9996 kept.
        if (!std::isfinite(time) || time < footage_.firstSample - 0.0005) continue;
        return Held{std::move(*next), time};
    }
    return std::nullopt;
}

std::expected<bool, RenderError> HeldFrames::step(double t) {
    // Times never go back between openings: pictures shown only before `t` are never asked for.
    if (reading_) decoder_->aim(t);
    const auto due = [&] { return upcoming_ && upcoming_->time <= t + slack; };
    // The first step fills both slots, since only the following frame's time tells how long the
    // first one stays. Without a usable frame, current_ is left alone.
    if (fresh_) {
        fresh_ = false;
        auto first = nextUsable();
        if (!first) return std::unexpected(first.error());
        if (*first) {
            current_ = std::move(*first);
            auto next = nextUsable();
            if (!next) return std::unexpected(next.error());
            upcoming_ = std::move(*next);
        }
        return !due();
    }
    // For frames at 0, 0.04 and 0.08 and t = 0.05, the first step holds 0 and returns false; the
    // second moves on to 0.04 and returns true, as 0.08 is not due. At the end of the track
    // upcoming_ is empty, so the last frame counts as reached.
    if (due()) {
        current_ = std::move(upcoming_);
        auto next = nextUsable();
        if (!next) return std::unexpected(next.error());
        upcoming_ = std::move(*next);
    }
    return !due();
}

bool HeldFrames::readsOnTo(double t) const {
    if (!decoder_ || !reading_ || fresh_ || !current_ || t < current_->time - slack) return false;
    const std::optional<std::int64_t> target = decoder_->keyFrameBefore(t);
    const std::optional<std::int64_t> here = decoder_->keyFrameBefore(current_->time);
    // A later target means that opening at t would skip frames that reading on must decode.
    return target && here && *target <= *here;
}

std::expected<std::shared_ptr<const VideoFrame>, RenderError> HeldFrames::held(double t) {
    for (;;) {
        auto reached = step(t);
        if (!reached) return std::unexpected(reached.error());
        if (*reached) break;
    }
    return current_ ? current_->frame : nullptr;
}

std::expected<QImage, RenderError> HeldFrames::frame(double t) {
    auto reached = held(t);
    if (!reached) return std::unexpected(reached.error());
    if (!current_) return QImage();
    // Set only after a successful conversion, so a failed one is tried again at the next call.
    if (imageOf_ != current_->frame) {
        image_ = current_->frame->image();
        if (image_.isNull()) return std::unexpected(RenderError::writer(QStringLiteral("No pixel buffer was available.")));
        imageOf_ = current_->frame;
    }
    return image_;
}

std::expected<std::optional<HeldFrames::Sample>, RenderError> HeldFrames::firstFrame(const Footage& footage) {
    HeldFrames reader(footage);
    if (auto opened = reader.open(0); !opened) return std::unexpected(opened.error());
    reader.fresh_ = false;
    // Read directly rather than through step, which would also decode a second frame.
    auto first = reader.nextUsable();
    if (!first) return std::unexpected(first.error());
    if (!*first) return std::nullopt;
    QImage image = (*first)->frame->image();
    if (image.isNull()) return std::unexpected(RenderError::writer(QStringLiteral("No pixel buffer was available.")));
    return Sample{std::move(image), (*first)->time};
}

}  // namespace pelmar
