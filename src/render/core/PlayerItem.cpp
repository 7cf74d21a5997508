#include "render/core/PlayerItem.h"

#include "render/core/OutputSize.h"
#include "render/core/ProjectCompositor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace pelmar {

namespace {

// `build` as heard from output sample `from` on: placements before it left
// out, the one playing there started part-way, every sample moved to the start.
AudioBuild audioFrom(const AudioBuild& build, std::int64_t from) {
    AudioBuild shifted;
    shifted.length = std::max<std::int64_t>(0, build.length - from);
    for (const AudioTrack& track : build.tracks) {
        AudioTrack moved{track.footage, track.volume, {}};
        for (AudioPlacement place : track.placements) {
            if (place.at + place.length <= from) continue;
            if (place.at < from) {
                const std::int64_t skipped = from - place.at;
                place.from += double(skipped) / AudioLayout::rate * place.tempo;
                place.at = from;
                place.length -= skipped;
                // Past the source's end the rest of the placement is silence anyway.
                if (!(place.from < place.to)) continue;
            }
            place.at -= from;
            moved.placements.append(place);
        }
        shifted.tracks.append(std::move(moved));
    }
    return shifted;
}

}  // namespace

struct PlayerItem::Shared {
    Shared(std::shared_ptr<const Composition> composition, AudioBuild audio, EditorProject project,
           RecordingSession session, QSize natural)
        : composition(composition), compositor(composition), audio(std::move(audio)), project(std::move(project)),
          session(std::move(session)), natural(natural) {}

    const std::shared_ptr<const FrameRecipe>& own() const { return composition->instructions.front().recipe; }

    // The recipe for frames `height` lines high, made once per height.
    std::expected<std::shared_ptr<const FrameRecipe>, RenderError> recipe(int height) {
        if (height <= 0 || height >= own()->stage().outputSize.height()) return own();
        const std::lock_guard guard(mutex);
        if (const auto found = recipes.find(height); found != recipes.end()) return found->second;
        auto stage = FrameRecipe::makeStage(project, QSizeF(natural), OutputSize::of(project, natural, height));
        if (!stage) return std::unexpected(stage.error());
        auto made = std::make_shared<const FrameRecipe>(project, session, std::move(*stage));
        recipes.emplace(height, made);
        return made;
    }

    // Keeps the first failure a reader meets.
    RenderError fail(RenderError error) {
        const std::lock_guard guard(mutex);
        if (!failure) failure = error;
        return error;
    }

    // Grid frames of the whole output: those starting before its end.
    std::int64_t frameCount() const {
        constexpr std::int64_t tick = MediaTime::timescale / framesPerSecond;
        return std::max<std::int64_t>(1, (composition->duration.value + tick - 1) / tick);
    }

    const std::shared_ptr<const Composition> composition;
    const ProjectCompositor compositor;
    const AudioBuild audio;
    const EditorProject project;
    const RecordingSession session;
    const QSize natural;

    std::mutex mutex;
    std::map<int, std::shared_ptr<const FrameRecipe>> recipes;
    std::optional<RenderError> failure;
};

// One forward reader per track, reopened where the recording time goes
// back or leaps ahead further than decoding on would be worth.
struct PlayerItem::VideoReader::Tracks {
    static constexpr double leap = 1.0;

    struct Reader {
        HeldFrames frames;
        std::optional<double> last;  // the last time asked; none: reopen first
        // The time the decoder was last opened at: up to there no key frame
        // lies ahead of the one it started from, so reading on never costs
        // more than reopening would.
        double openedAt = 0;
    };

    explicit Tracks(const Composition& composition) : composition(composition) {}

    // `keyFrame`: open afresh whenever a later key frame may lie at or before `raw`.
    std::expected<HeldFrames*, RenderError> at(int id, double raw, bool keyFrame = false) {
        auto found = readers.find(id);
        if (found == readers.end())
            found = readers.emplace(id, Reader{HeldFrames(composition.track(id)->footage), {}, 0}).first;
        Reader& reader = found->second;
        const double reach = keyFrame ? reader.openedAt : std::max(reader.openedAt, reader.last.value_or(0) + leap);
        const bool back = !reader.last || raw < *reader.last - HeldFrames::slack;
        if (back || (raw > reach + HeldFrames::slack && !reader.frames.readsOnTo(raw))) {
            if (auto opened = reader.frames.open(raw); !opened) return std::unexpected(opened.error());
            reader.openedAt = raw;
        }
        reader.last = raw;
        return &reader.frames;
    }

    std::expected<QImage, RenderError> operator()(int id, double raw) {
        auto frames = at(id, raw);
        if (!frames) return std::unexpected(frames.error());
        return (*frames)->frame(raw);
    }

    const Composition& composition;
    std::map<int, Reader> readers;
};

PlayerItem::PlayerItem(std::shared_ptr<const Composition> composition, AudioBuild audio, EditorProject project,
                       RecordingSession session, QSize natural)
    : shared_(std::make_shared<Shared>(std::move(composition), std::move(audio), std::move(project),
                                       std::move(session), natural)) {}

PlayerItem::~PlayerItem() = default;

double PlayerItem::duration() const { return shared_->composition->duration.seconds(); }

PlayerItem::Status PlayerItem::status() const { return error() ? Status::failed : Status::readyToPlay; }

std::optional<RenderError> PlayerItem::error() const {
    const std::lock_guard guard(shared_->mutex);
    return shared_->failure;
}

QSize PlayerItem::size() const { return shared_->own()->stage().outputSize; }
const Composition& PlayerItem::composition() const { return *shared_->composition; }
const AudioBuild& PlayerItem::audio() const { return shared_->audio; }

std::expected<std::unique_ptr<PlayerItem::VideoReader>, RenderError> PlayerItem::videoReader(int height) const {
    auto recipe = shared_->recipe(height);
    if (!recipe) return std::unexpected(shared_->fail(recipe.error()));
    return std::unique_ptr<VideoReader>(new VideoReader(shared_, std::move(*recipe)));
}

std::unique_ptr<PlayerItem::SoundReader> PlayerItem::soundReader() const {
    if (shared_->audio.isEmpty()) return nullptr;
    return std::unique_ptr<SoundReader>(new SoundReader(shared_));
}

std::expected<QImage, RenderError> PlayerItem::frame(double t, int height) const {
    auto recipe = shared_->recipe(height);
    if (!recipe) return std::unexpected(shared_->fail(recipe.error()));
    // At or past the end the last picture shows, as a player paused there shows it.
    const double last = double(shared_->composition->duration.value - 1) / MediaTime::timescale;
    t = std::isfinite(t) ? std::clamp(t, 0.0, std::max(0.0, last)) : 0;
    VideoReader::Tracks tracks(*shared_->composition);
    auto frame = shared_->compositor.frame(t, std::ref(tracks), recipe->get());
    if (!frame) return std::unexpected(shared_->fail(frame.error()));
    return frame;
}

// A frame drawn and what it shows, as far as telling two frames apart
// needs: the track pictures it was drawn from (by identity) and what moves
// over them.
struct PlayerItem::VideoReader::Drawn {
    struct Layer {
        const void* sprite;
        QRectF rect;
        double opacity;
        bool operator==(const Layer&) const = default;
    };
    struct Overlay {
        QRectF zoom;
        std::vector<double> fades;  // of every mark
        std::vector<Layer> layers;  // click rings and the pointer
        bool operator==(const Overlay&) const = default;
    };

    // What `request` drawn with `recipe` shows; nothing when a track has no
    // picture of its own there (the compositor then holds one: always drawn).
    static std::optional<Drawn> of(const ProjectCompositor::Request& request, const FrameRecipe& recipe) {
        Drawn look;
        QSize screen;
        for (const int id : request.instruction->requiredTracks) {
            const QImage picture = request.sources.value(id);
            if (picture.isNull()) return std::nullopt;
            look.pictures.push_back(picture.cacheKey());
            if (id == TrackId::screen) screen = picture.size();
        }
        if (screen.isEmpty()) return std::nullopt;
        // As FrameRecipe::image() places them at this recording time.
        const double raw = request.instruction->raw(request.time);
        const QRectF zoom = recipe.zoomRect(raw);
        look.overlay.zoom = zoom;
        for (const TimedMark& mark : recipe.project().marks) look.overlay.fades.push_back(mark.opacity(raw));
        const double scale = recipe.stage().frame.width() / FrameRecipe::crop(zoom, QSizeF(screen)).width();
        for (const FrameRecipe::Layer& layer : recipe.cursorLayers(raw, zoom, scale))
            look.overlay.layers.push_back({layer.sprite, layer.rect, layer.opacity});
        return look;
    }

    std::vector<qint64> pictures;
    Overlay overlay;
    std::int64_t index = 0;
    QImage image;
};

PlayerItem::VideoReader::VideoReader(std::shared_ptr<Shared> item, std::shared_ptr<const FrameRecipe> recipe)
    : item_(std::move(item)), recipe_(std::move(recipe)), tracks_(std::make_unique<Tracks>(*item_->composition)) {}

PlayerItem::VideoReader::~VideoReader() = default;

QSize PlayerItem::VideoReader::size() const { return recipe_->stage().outputSize; }

std::expected<void, RenderError> PlayerItem::VideoReader::seek(double t, double toleranceBefore,
                                                              double toleranceAfter) {
    const std::int64_t last = item_->frameCount() - 1;
    drawn_.reset();
    if (!std::isfinite(t)) t = 0;
    index_ = std::clamp<std::int64_t>(std::int64_t(std::floor(t * framesPerSecond + 1e-6)), 0, last);
    // Decoders go on from where they stand when that reaches `t` without
    // passing a key frame: what a scrub decoded so far is not decoded again.
    if (!(toleranceBefore > 0 || toleranceAfter > 0)) return {};

    // Coarse: start where the decoder starts, when that is close enough.
    const Composition& composition = *item_->composition;
    const SegmentInstruction* instruction = composition.instruction(t);
    const double raw = instruction->raw(t);
    const MediaTime at = MediaTime::fromSeconds(t).value_or(MediaTime{0});
    if (!composition.track(TrackId::screen)->covers(at, raw)) return {};
    const double earliest = std::max(t - std::max(0.0, toleranceBefore), instruction->start.seconds());
    auto frames = tracks_->at(TrackId::screen, raw, true);
    if (!frames) return std::unexpected(item_->fail(frames.error()));
    if (auto held = (*frames)->frame(instruction->raw(earliest)); !held)
        return std::unexpected(item_->fail(held.error()));
    const std::optional<double> held = (*frames)->heldTime();
    if (!held) return {};
    tracks_->readers.at(TrackId::screen).last = *held;  // where the decoder stands now
    const double shown =
        instruction->start.seconds() + (*held - instruction->rawStart) / instruction->rawPerOutputSecond;
    const std::int64_t first = std::int64_t(std::ceil(std::max(shown, earliest) * framesPerSecond - 1e-6));
    if (double(first) / framesPerSecond <= t + std::max(0.0, toleranceAfter) && first <= last)
        index_ = std::max<std::int64_t>(0, first);
    return {};
}

std::expected<bool, RenderError> PlayerItem::VideoReader::approach(const std::function<bool()>& stopped) {
    if (index_ >= item_->frameCount()) return true;
    return approach(double(index_) / framesPerSecond, stopped);
}

std::expected<bool, RenderError> PlayerItem::VideoReader::approach(double t, const std::function<bool()>& stopped) {
    if (!std::isfinite(t)) return true;
    // The grid frame showing `t`, as next() would draw it after seek(t).
    t = double(std::clamp<std::int64_t>(std::int64_t(std::floor(t * framesPerSecond + 1e-6)), 0,
                                        item_->frameCount() - 1)) /
        framesPerSecond;
    const Composition& composition = *item_->composition;
    const SegmentInstruction* instruction = composition.instruction(t);
    if (!instruction || !instruction->requiredTracks.contains(TrackId::screen)) return true;
    const double raw = instruction->raw(t);
    const MediaTime at = MediaTime::fromSeconds(t).value_or(MediaTime{0});
    if (!composition.track(TrackId::screen)->covers(at, raw)) return true;
    auto frames = tracks_->at(TrackId::screen, raw);
    if (!frames) return std::unexpected(item_->fail(frames.error()));
    for (;;) {
        auto reached = (*frames)->step(raw);
        if (!reached) return std::unexpected(item_->fail(reached.error()));
        if (*reached) return true;
        if (stopped()) {
            // Where the decoder stands, so that a later time reads on from there.
            if (const std::optional<double> held = (*frames)->heldTime())
                tracks_->readers.at(TrackId::screen).last = *held;
            return false;
        }
    }
}

void PlayerItem::VideoReader::skipTo(double t) {
    if (!std::isfinite(t)) return;
    // The last frame is always drawn: a player that catches up ends on it.
    const std::int64_t target =
        std::min<std::int64_t>(std::int64_t(std::floor(t * framesPerSecond + 1e-6)), item_->frameCount() - 1);
    index_ = std::max(index_, target);
}

std::expected<std::optional<PlayerItem::Frame>, RenderError> PlayerItem::VideoReader::next() {
    if (index_ >= item_->frameCount()) return std::nullopt;
    const double t = double(index_) / framesPerSecond;
    auto request = item_->compositor.request(t, std::ref(*tracks_), recipe_.get());
    if (!request) return std::unexpected(item_->fail(request.error()));
    // Drawn again for a new picture at once, for what moves over it only at the movie's rate.
    constexpr std::int64_t overlayStep = framesPerSecond / overlayRate;
    std::optional<Drawn> look = Drawn::of(*request, *recipe_);
    if (look && drawn_ && drawn_->pictures == look->pictures &&
        (index_ - drawn_->index < overlayStep || drawn_->overlay == look->overlay)) {
        ++index_;
        return Frame{drawn_->image, t, true};
    }
    auto image = item_->compositor.compose(*request);
    if (!image) return std::unexpected(item_->fail(image.error()));
    if (look) {
        look->index = index_;
        look->image = *image;
        drawn_ = std::make_unique<Drawn>(std::move(*look));
    } else {
        drawn_.reset();
    }
    ++index_;
    return Frame{std::move(*image), t, false};
}

PlayerItem::SoundReader::SoundReader(std::shared_ptr<Shared> item) : item_(std::move(item)) { seek(0); }

PlayerItem::SoundReader::~SoundReader() = default;

void PlayerItem::SoundReader::seek(double t) {
    const MediaTime at = MediaTime::fromSeconds(std::isfinite(t) ? std::max(0.0, t) : 0).value_or(MediaTime{0});
    const std::int64_t from = std::min(AudioLayout::sampleAt(at), item_->audio.length);
    mixer_ = std::make_unique<AudioMixer>(audioFrom(item_->audio, from));
}

std::expected<std::size_t, RenderError> PlayerItem::SoundReader::read(std::int16_t* out, std::size_t frames) {
    auto read = mixer_->read(out, frames);
    if (!read) return std::unexpected(item_->fail(read.error()));
    return read;
}

}  // namespace pelmar
