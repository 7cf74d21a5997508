#include "render/core/ExportWriter.h"

#include "platform/core/NoReplace.h"
#include "platform/core/UsableCpus.h"
#include "render/core/HeldFrames.h"
#include "render/core/Yuv420.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pelmar::ExportWriter {

namespace {

namespace fs = std::filesystem;

// More composers than this only hold more frames: the encoder sets the pace.
constexpr int kMostComposers = 4;

RenderError systemError(int error) { return RenderError::writer(QString::fromLocal8Bit(std::strerror(error))); }

// The screen and camera pictures of output frame `index`, read at raw time `raw`.
struct Source {
    std::int64_t index = 0;
    double raw = 0;
    QImage screen;
    QImage camera;
    // Instead of `screen`, when the frame is the screen picture with at most
    // the pointer and click rings over it: it goes to the encoder's format
    // without the BGRA round trip, and only the layers' area goes through BGRA.
    std::shared_ptr<const VideoFrame> alone;
    bool plain = false;  // `alone` is the frame itself, layers aside; else it is scaled onto the stage
};

// The movie's colours: those of a screen in BT.601 or BT.709 4:2:0, so that
// its pictures go to the encoder as they are, not quantised again in
// another matrix (our own recordings are BT.709); BT.709 for any other.
// Untagged samples are BT.601 and the movie says so: a player reads
// untagged high-definition video as BT.709.
VideoColours outputColours(const ExportJob& job) {
    VideoColours colours = job.screen.colours.value_or(VideoColours{});
    if (colours.matrix == 2) colours.matrix = 6;  // unspecified: SMPTE 170M, BT.601's matrix
    return colours;
}

// What the lanes share: the cancellation mark, the first failure, and how
// far the video has come (the audio lane waits for it).
class Flags {
public:
    void cancel() {
        {
            const std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
    }
    // Keeps the first failure only.
    void fail(RenderError error) {
        {
            const std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::move(error);
        }
        changed_.notify_all();
    }
    bool stopping() const {
        const std::lock_guard lock(mutex_);
        return cancelled_ || failure_;
    }
    bool cancelled() const {
        const std::lock_guard lock(mutex_);
        return cancelled_;
    }
    std::optional<RenderError> failure() const {
        const std::lock_guard lock(mutex_);
        return failure_;
    }

    void videoAt(double seconds, bool done) {
        {
            const std::lock_guard lock(mutex_);
            video_ = seconds;
            videoDone_ = videoDone_ || done;
        }
        changed_.notify_all();
    }
    // Waits while sound at `seconds` would run more than a second ahead of the video.
    void paceAudio(double seconds, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop,
                      [&] { return videoDone_ || cancelled_ || failure_ || seconds <= video_ + kAudioLead; });
    }

    // The frames between the reader, the composers and the encoder lane,
    // in bounded queues: the reader waits while `depth` sources are
    // waiting, a composer while its frame would run `depth` ahead of the
    // encoder. Every wait ends when the export stops (nothing returned).
    void setDepth(std::int64_t depth) { depth_ = depth; }
    bool putSource(Source source, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return cancelled_ || failure_ || std::int64_t(sources_.size()) < depth_; });
        if (cancelled_ || failure_ || stop.stop_requested()) return false;
        sources_.push_back(std::move(source));
        lock.unlock();
        changed_.notify_all();
        return true;
    }
    void endSources() {
        {
            const std::lock_guard lock(mutex_);
            sourcesEnded_ = true;
        }
        changed_.notify_all();
    }
    // The next source to compose; nothing when they are over or the export stops.
    std::optional<Source> takeSource(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] {
            return cancelled_ || failure_ || (sources_.empty() && sourcesEnded_) ||
                   (!sources_.empty() && sources_.front().index < encoded_ + depth_);
        });
        if (cancelled_ || failure_ || stop.stop_requested() || sources_.empty()) return std::nullopt;
        Source source = std::move(sources_.front());
        sources_.pop_front();
        lock.unlock();
        changed_.notify_all();
        return source;
    }
    void putPicture(std::int64_t index, std::unique_ptr<EncoderPicture> picture) {
        {
            const std::lock_guard lock(mutex_);
            pictures_.emplace(index, std::move(picture));
        }
        changed_.notify_all();
    }
    // Picture `index` once composed; nothing when the export stops.
    std::unique_ptr<EncoderPicture> takePicture(std::int64_t index, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return cancelled_ || failure_ || pictures_.contains(index); });
        if (cancelled_ || failure_ || stop.stop_requested()) return nullptr;
        auto found = pictures_.find(index);
        std::unique_ptr<EncoderPicture> picture = std::move(found->second);
        pictures_.erase(found);
        return picture;
    }
    void encoded(std::int64_t count) {
        {
            const std::lock_guard lock(mutex_);
            encoded_ = count;
        }
        changed_.notify_all();
    }

private:
    static constexpr double kAudioLead = 1.0;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool cancelled_ = false;
    std::optional<RenderError> failure_;
    double video_ = 0;
    bool videoDone_ = false;
    std::int64_t depth_ = 1;
    std::deque<Source> sources_;
    bool sourcesEnded_ = false;
    std::map<std::int64_t, std::unique_ptr<EncoderPicture>> pictures_;
    std::int64_t encoded_ = 0;
};

// One lane: a step that appends one sample (true) or finds its source
// exhausted (false), and what ends its input.
struct Lane {
    const char* name;
    std::function<std::expected<bool, RenderError>()> step;
    std::function<std::expected<void, RenderError>()> end;
    std::function<void()> finished;  // after the lane stops, however it stops
};

void drive(Flags& flags, const Lane& lane, std::stop_token stop) {
    pthread_setname_np(pthread_self(), lane.name);
    try {
        for (;;) {
            if (stop.stop_requested()) {
                flags.cancel();
                break;
            }
            if (flags.stopping()) break;
            auto stepped = lane.step();
            if (!stepped) {
                flags.fail(stepped.error());
                break;
            }
            if (!*stepped) {
                if (auto ended = lane.end(); !ended) flags.fail(ended.error());
                break;
            }
        }
    } catch (const std::exception&) {
        flags.fail(RenderError::writer(QStringLiteral("unknown")));
    }
    lane.finished();
}

// The video lanes. The reader maps each output frame to the recording and
// reads the screen and camera there; composers (one per usable CPU) draw
// frames with the recipe and convert them for the encoder; the encoder lane
// hands them to the encoder in order and reports progress.
class FrameFeeder {
public:
    FrameFeeder(const ExportJob& job, const std::function<void(double)>& progress, Flags& flags, std::stop_token stop)
        : job_(job), progress_(progress), flags_(flags), stop_(std::move(stop)), screen_(job.screen),
          total_(frameCount(job.timeline.duration)), matrix_(outputColours(job).samples()) {
        if (job.camera) camera_.emplace(*job.camera);
        // Pictures between two output frames (a speed above 1) are skipped where the decoder can.
        const auto asked = [this](double from, double until) { return asks(from, until); };
        screen_.askOnly(asked);
        if (camera_) camera_->askOnly(asked);
    }

    // The encoder, before the composers and the encoder lane start (the reader needs none).
    void attach(MovieEncoder& movie) { movie_ = &movie; }

    // Reader: one source into the queue (false: all read).
    std::expected<bool, RenderError> readNext() {
        if (read_ >= total_) return false;
        const double t = double(read_) / rate;
        const double raw = job_.timeline.raw(t, piece_);
        if (piece_ != opened_) {
            const double start = job_.timeline.pieces[piece_].rawStart;
            if (auto opened = screen_.open(start); !opened) return std::unexpected(opened.error());
            if (camera_)
                if (auto opened = camera_->open(start); !opened) return std::unexpected(opened.error());
            opened_ = piece_;
        }
        Source source{read_, raw, {}, {}, {}, false};
        source.plain = job_.recipe->showsScreenUnderLayers(job_.screen.size, raw);
        if (!camera_ && (source.plain || job_.recipe->composesInYuv(job_.screen.size, raw))) {
            auto held = screen_.held(raw);
            if (!held) return std::unexpected(held.error());
            if (!*held) return std::unexpected(RenderError::missingFrame());
            source.alone = std::move(*held);
        } else {
            auto screen = screen_.frame(raw);
            if (!screen) return std::unexpected(screen.error());
            if (screen->isNull()) return std::unexpected(RenderError::missingFrame());
            source.screen = std::move(*screen);
        }
        if (camera_) {
            auto held = camera_->frame(raw);
            if (!held) return std::unexpected(held.error());
            source.camera = std::move(*held);
        }
        if (flags_.putSource(std::move(source), stop_)) ++read_;
        return true;  // when stopped, the lane sees it next
    }

    // Composer: one frame drawn and converted (false: no more sources).
    std::expected<bool, RenderError> composeNext() {
        std::optional<Source> source = flags_.takeSource(stop_);
        if (!source) return flags_.stopping() || stop_.stop_requested();  // true: stopped, seen next
        if (source->alone) {
            // The decoded picture itself, as the ffmpeg command hands it on.
            if (source->plain && job_.recipe->showsScreenAlone(job_.screen.size, source->raw))
                if (std::unique_ptr<EncoderPicture> shared = movie_->sharedPicture(*source->alone)) {
                    flags_.putPicture(source->index, std::move(shared));
                    return true;
                }
            auto picture = movie_->picture();
            if (!picture) return std::unexpected(picture.error());
            const FrameRecipe& recipe = *job_.recipe;
            const QSize size = job_.screen.size;
            if (source->plain &&
                source->alone->yuv420(recipe.stage().outputSize, matrix_, (*picture)->planes, (*picture)->strides)) {
                recipe.drawLayers(source->raw, size, (*picture)->planes, (*picture)->strides, matrix_);
                flags_.putPicture(source->index, std::move(*picture));
                return true;
            }
            FrameRecipe::YuvPicture own{{}, {}, size};
            if (!source->plain && source->alone->yuvPlanes(size, matrix_, own.planes, own.strides)) {
                recipe.composeYuv(own, source->raw, (*picture)->planes, (*picture)->strides, matrix_);
                flags_.putPicture(source->index, std::move(*picture));
                return true;
            }
            source->screen = source->alone->image();
            if (source->screen.isNull())
                return std::unexpected(RenderError::writer(QStringLiteral("No pixel buffer was available.")));
        }
        QImage frame = job_.recipe->image(source->screen, source->camera, source->raw);
        if (frame.format() != QImage::Format_ARGB32_Premultiplied && frame.format() != QImage::Format_RGB32)
            frame = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (frame.isNull()) return std::unexpected(RenderError::writer(QStringLiteral("No pixel buffer was available.")));
        if (frame.size() != job_.recipe->stage().outputSize)
            return std::unexpected(RenderError::writer(QStringLiteral("append failed")));
        auto picture = movie_->picture();
        if (!picture) return std::unexpected(picture.error());
        Yuv420::fromBgra(frame, (*picture)->planes, (*picture)->strides, matrix_);
        flags_.putPicture(source->index, std::move(*picture));
        return true;
    }

    // Encoder lane: the next frame in order to the encoder (false: all written).
    std::expected<bool, RenderError> appendNext() {
        if (index_ >= total_) return false;
        std::unique_ptr<EncoderPicture> picture = flags_.takePicture(index_, stop_);
        if (!picture) return true;  // stopped: the lane sees it next
        if (auto appended = movie_->video(std::move(picture), index_); !appended)
            return std::unexpected(appended.error());

        ++index_;
        flags_.encoded(index_);
        flags_.videoAt(double(index_) / rate, false);
        const double p = std::min(double(index_) / double(total_), 0.99);
        if (p - lastReported_ >= 0.005) {
            lastReported_ = p;
            if (progress_) progress_(p);
        }
        return true;
    }

private:
    // Whether the reader, from its frame on, asks for a raw time in [from,
    // until) before it opens the next piece (which goes back to a key frame).
    // Called on the reader's thread, while it reads.
    bool asks(double from, double until) const {
        if (!(from < until)) return false;
        const OutputTimeline& timeline = job_.timeline;
        const OutputTimeline::Piece& piece =
            timeline.pieces[std::clamp<qsizetype>(piece_, 0, timeline.pieces.size() - 1)];
        // The output frame about where `from` shows, a little early for rounding.
        const double near = std::floor((piece.start.seconds() + (from - piece.rawStart) / piece.factor) * rate) - 2;
        if (near >= double(total_)) return false;
        std::int64_t k = near > double(read_) ? std::int64_t(near) : read_;  // NaN: from the reader's frame
        for (int looked = 0; k < total_; ++k, ++looked) {
            if (looked == 8) return true;  // not found where expected: asked, to be safe
            qsizetype cursor = piece_;
            const double raw = timeline.raw(double(k) / rate, cursor);
            if (cursor != piece_) return false;
            if (raw >= until) return false;
            if (raw >= from) return true;
        }
        return false;
    }

    const ExportJob& job_;
    MovieEncoder* movie_ = nullptr;
    const std::function<void(double)>& progress_;
    Flags& flags_;
    const std::stop_token stop_;
    HeldFrames screen_;
    std::optional<HeldFrames> camera_;
    const std::int64_t total_;
    const Yuv420::Matrix matrix_;  // of the encoder's pictures
    std::int64_t read_ = 0;   // the reader's next frame
    std::int64_t index_ = 0;  // the encoder lane's next frame
    qsizetype piece_ = 0;
    qsizetype opened_ = -1;
    double lastReported_ = 0;
};

// The hidden sibling the movie is written to; removed unless it was given
// the destination's name. Locked while it lives, so the start-up clean-up of
// a later run (Capture::removeStaleTemporaries) knows it is being written.
class TemporaryMovie {
public:
    static std::expected<TemporaryMovie, RenderError> create(const fs::path& destination) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path path = temporarySibling(destination, QRandomGenerator::system()->generate());
            // Made here, so the name is ours; the muxer then writes it by name.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd >= 0) {
                ::flock(fd, LOCK_EX | LOCK_NB);  // new and ours alone: nobody else holds it
                return TemporaryMovie(path, fd);
            }
            if (errno != EEXIST) return std::unexpected(systemError(errno));
        }
        return std::unexpected(systemError(EEXIST));
    }

    TemporaryMovie(TemporaryMovie&& other) noexcept
        : path_(std::exchange(other.path_, {})), lock_(std::exchange(other.lock_, -1)) {}
    TemporaryMovie& operator=(TemporaryMovie&&) = delete;
    ~TemporaryMovie() {
        if (!path_.empty()) ::unlink(path_.c_str());
        if (lock_ >= 0) ::close(lock_);
    }

    const fs::path& path() const { return path_; }

    // Flushes the finished file to disk and gives it the destination's name,
    // or the next free numbered one when another program took that name
    // meanwhile: a file already there is never replaced. Returns the name given.
    std::expected<fs::path, RenderError> commit(const fs::path& destination) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return std::unexpected(systemError(errno));
        const bool synced = ::fsync(fd) == 0;
        const int syncError = errno;
        ::close(fd);
        if (!synced) return std::unexpected(systemError(syncError));
        const auto named = NoReplace::renameNumbered(path_, destination);
        if (!named) return std::unexpected(systemError(named.error()));
        path_.clear();
        // The new name itself reaches the disk with the folder.
        const int folder = ::open(destination.parent_path().empty() ? "." : destination.parent_path().c_str(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return *named;
    }

private:
    TemporaryMovie(fs::path path, int lock) : path_(std::move(path)), lock_(lock) {}
    fs::path path_;
    int lock_ = -1;  // holds the flock until the movie has its name or is gone
};

}  // namespace

std::int64_t frameCount(MediaTime duration) {
    // 30 x ticks / 60000, halves away from zero.
    return std::max<std::int64_t>(1, duration.value >= 0 ? (duration.value + 1000) / 2000 : 0);
}

std::int64_t bitRate(QSize size) { return std::int64_t(size.width()) * size.height() * 24 / 10; }

fs::path numberedSibling(const fs::path& destination, int k) { return NoReplace::numbered(destination, k); }

fs::path temporarySibling(const fs::path& destination, std::uint32_t tag) {
    // Long names are shortened so the sibling's name stays within a file name's limit.
    std::string name = destination.filename().string().substr(0, 200);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", tag);
    return destination.parent_path() / ("." + name + suffix);
}

std::expected<fs::path, RenderFailure> write(const ExportJob& job, const fs::path& destination,
                                         const std::function<void(double)>& progress, std::stop_token stop) {
    auto media = renderMedia();
    if (!media) return std::unexpected(RenderError::writer(media.error().detail));
    auto temporary = TemporaryMovie::create(destination);
    if (!temporary) return std::unexpected(temporary.error());

    const QSize size = job.recipe->stage().outputSize;
    MovieSettings settings;
    settings.file = temporary->path();
    settings.container =
        job.format == ExportSettings::Format::mov ? MovieSettings::Container::mov : MovieSettings::Container::mp4;
    settings.size = size;
    settings.bitRate = bitRate(size);
    settings.audio = !job.audio.isEmpty();
    settings.cpus = usableCpus();
    settings.colours = outputColours(job);
    Flags flags;
    const int composers = std::clamp(usableCpus(), 1, kMostComposers);
    flags.setDepth(composers + 1);
    FrameFeeder feeder(job, progress, flags, stop);
    std::unique_ptr<MovieEncoder> movie;
    std::optional<AudioMixer> mixer;
    std::vector<std::int16_t> block;
    const auto nothing = []() -> std::expected<void, RenderError> { return {}; };
    const Lane reader{"pelmar.render.r", [&] { return feeder.readNext(); }, nothing, [&] { flags.endSources(); }};
    std::vector<Lane> lanes;
    {
        std::vector<std::jthread> threads;
        const auto run = [&](const Lane& lane) {
            threads.emplace_back([&flags, &lane, stop] { drive(flags, lane, stop); });
        };
        // The reader opens the screen and reads ahead while the encoder is made.
        run(reader);
        auto made = (*media)->createMovie(settings);
        if (!made) {
            flags.fail(made.error());
            return std::unexpected(made.error());  // the reader stops and is joined on the way out
        }
        movie = std::move(*made);
        feeder.attach(*movie);

        lanes.push_back({"pelmar.render.0", [&] { return feeder.appendNext(); }, [&] { return movie->endVideo(); },
                         [&] { flags.videoAt(0, true); }});
        for (int k = 0; k < composers; ++k)
            lanes.push_back({"pelmar.render.c", [&] { return feeder.composeNext(); }, nothing, [] {}});
        if (settings.audio) {
            mixer.emplace(job.audio);
            block.resize(2048);
            lanes.push_back({"pelmar.render.1",
                             [&]() -> std::expected<bool, RenderError> {
                                 flags.paceAudio(double(mixer->position()) / AudioLayout::rate, stop);
                                 auto read = mixer->read(block.data(), block.size() / 2);
                                 if (!read) return std::unexpected(read.error());
                                 if (*read == 0) return false;
                                 if (auto sent = movie->audio(block.data(), *read); !sent)
                                     return std::unexpected(sent.error());
                                 return true;
                             },
                             [&] { return movie->endAudio(); }, [] {}});
        }
        for (const Lane& lane : lanes) run(lane);
    }

    if (auto failure = flags.failure()) return std::unexpected(*failure);
    if (flags.cancelled()) return std::unexpected(RenderCancelled{});
    if (auto finished = movie->finish(); !finished) return std::unexpected(finished.error());
    movie.reset();
    auto committed = temporary->commit(destination);
    if (!committed) return std::unexpected(committed.error());
    return *committed;
}

}  // namespace pelmar::ExportWriter
