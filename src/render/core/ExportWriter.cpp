#include "render/core/ExportWriter.h"

#include "render/core/HeldFrames.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pelmar::ExportWriter {

namespace {

namespace fs = std::filesystem;

RenderError systemError(int error) { return RenderError::writer(QString::fromLocal8Bit(std::strerror(error))); }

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

private:
    static constexpr double kAudioLead = 1.0;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool cancelled_ = false;
    std::optional<RenderError> failure_;
    double video_ = 0;
    bool videoDone_ = false;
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

// The video lane's source: maps each output frame to the recording, reads
// the screen and camera there and composes the frame.
class FrameFeeder {
public:
    FrameFeeder(const ExportJob& job, MovieEncoder& movie, const std::function<void(double)>& progress, Flags& flags)
        : job_(job), movie_(movie), progress_(progress), flags_(flags), screen_(job.screen),
          total_(frameCount(job.timeline.duration)) {
        if (job.camera) camera_.emplace(*job.camera);
    }

    std::expected<bool, RenderError> appendNext() {
        if (index_ >= total_) return false;
        const double t = double(index_) / rate;
        const double raw = job_.timeline.raw(t, piece_);
        if (piece_ != opened_) {
            const double start = job_.timeline.pieces[piece_].rawStart;
            if (auto opened = screen_.open(start); !opened) return std::unexpected(opened.error());
            if (camera_)
                if (auto opened = camera_->open(start); !opened) return std::unexpected(opened.error());
            opened_ = piece_;
        }
        auto screen = screen_.frame(raw);
        if (!screen) return std::unexpected(screen.error());
        if (screen->isNull()) return std::unexpected(RenderError::missingFrame());
        QImage camera;
        if (camera_) {
            auto held = camera_->frame(raw);
            if (!held) return std::unexpected(held.error());
            camera = std::move(*held);
        }
        const QImage frame = job_.recipe->image(*screen, camera, raw);
        if (frame.isNull()) return std::unexpected(RenderError::writer(QStringLiteral("No pixel buffer was available.")));
        if (auto appended = movie_.video(frame, index_); !appended) return std::unexpected(appended.error());

        ++index_;
        flags_.videoAt(double(index_) / rate, false);
        const double p = std::min(double(index_) / double(total_), 0.99);
        if (p - lastReported_ >= 0.005) {
            lastReported_ = p;
            if (progress_) progress_(p);
        }
        return true;
    }

private:
    const ExportJob& job_;
    MovieEncoder& movie_;
    const std::function<void(double)>& progress_;
    Flags& flags_;
    HeldFrames screen_;
    std::optional<HeldFrames> camera_;
    const std::int64_t total_;
    std::int64_t index_ = 0;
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

    // Flushes the finished file to disk and gives it the destination's name.
    std::expected<void, RenderError> commit(const fs::path& destination) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return std::unexpected(systemError(errno));
        const bool synced = ::fsync(fd) == 0;
        const int syncError = errno;
        ::close(fd);
        if (!synced) return std::unexpected(systemError(syncError));
        if (::rename(path_.c_str(), destination.c_str()) != 0) return std::unexpected(systemError(errno));
        path_.clear();
        // The new name itself reaches the disk with the folder.
        const int folder = ::open(destination.parent_path().empty() ? "." : destination.parent_path().c_str(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return {};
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

fs::path temporarySibling(const fs::path& destination, std::uint32_t tag) {
    // Long names are shortened so the sibling's name stays within a file name's limit.
    std::string name = destination.filename().string().substr(0, 200);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", tag);
    return destination.parent_path() / ("." + name + suffix);
}

std::expected<void, RenderFailure> write(const ExportJob& job, const fs::path& destination,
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
    auto movie = (*media)->createMovie(settings);
    if (!movie) return std::unexpected(movie.error());

    Flags flags;
    FrameFeeder feeder(job, **movie, progress, flags);
    std::vector<Lane> lanes;
    lanes.push_back({"pelmar.render.0", [&] { return feeder.appendNext(); }, [&] { return (*movie)->endVideo(); },
                     [&] { flags.videoAt(0, true); }});
    std::optional<AudioMixer> mixer;
    std::vector<std::int16_t> block;
    if (settings.audio) {
        mixer.emplace(job.audio);
        block.resize(2048);
        lanes.push_back({"pelmar.render.1",
                         [&]() -> std::expected<bool, RenderError> {
                             flags.paceAudio(double(mixer->position()) / AudioLayout::rate, stop);
                             auto read = mixer->read(block.data(), block.size() / 2);
                             if (!read) return std::unexpected(read.error());
                             if (*read == 0) return false;
                             if (auto sent = (*movie)->audio(block.data(), *read); !sent)
                                 return std::unexpected(sent.error());
                             return true;
                         },
                         [&] { return (*movie)->endAudio(); }, [] {}});
    }
    {
        std::vector<std::jthread> threads;
        for (const Lane& lane : lanes) threads.emplace_back([&flags, &lane, stop] { drive(flags, lane, stop); });
    }

    if (auto failure = flags.failure()) return std::unexpected(*failure);
    if (flags.cancelled()) return std::unexpected(RenderCancelled{});
    if (auto finished = (*movie)->finish(); !finished) return std::unexpected(finished.error());
    movie->reset();
    if (auto committed = temporary->commit(destination); !committed) return std::unexpected(committed.error());
    return {};
}

}  // namespace pelmar::ExportWriter
