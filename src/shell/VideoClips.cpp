/*
 * Connects ClipReaders to the video module. The installed factory fetches the module, has it open
 * the clip and wraps the resulting handle in a reader, which passes each call on to the module
 * with that handle.
 */
#include "shell/VideoClips.h"

#include "design/core/VideoClip.h"
#include "platform/core/Modules.h"
#include "shell/modules/video/VideoModule.h"

namespace pelmar::VideoClips {

namespace {

class ModuleClipReader final : public ClipReader {
public:
    ModuleClipReader(const VideoModule* video, VideoClip* clip) : video_(video), clip_(clip) {}
    // The reader owns the open clip, so destroying the reader is what closes it.
    ~ModuleClipReader() override { video_->closeClip(clip_); }

    QSize size() const override { return video_->clipSize(clip_); }
    double duration() const override { return video_->clipDuration(clip_); }
    std::optional<ClipFrame> next() override { return video_->readClipFrame(clip_); }
    bool seek(double seconds) override { return video_->seekClip(clip_, seconds); }

private:
    // Borrowed, and still called by the destructor, so the module must outlive the reader.
    const VideoModule* video_;
    VideoClip* clip_;
};

}  // namespace

void install() {
    ClipReaders::install([](const ClipSource& source,
                            const ClipScale& scale) -> std::expected<std::unique_ptr<ClipReader>, QString> {
        const auto video = module<VideoModule>();
        if (!video) return std::unexpected(video.error());
        std::expected<VideoClip*, QString> clip = (*video)->openClip(source, scale);
        if (!clip) return std::unexpected(clip.error());
        return std::make_unique<ModuleClipReader>(*video, *clip);
    });
}

}  // namespace pelmar::VideoClips
