/*
 * Forwards probing, transcoding and frame extraction to the media module, which each of these
 * calls looks up anew through module().
 */
#include "compress/core/MediaTranscode.h"

#include "compress/modules/media/MediaModule.h"
#include "platform/core/Modules.h"

namespace pelmar::Capture {

std::optional<MediaInfo> probeMedia(const std::filesystem::path& file) {
    const auto media = module<MediaModule>();
    if (!media) return std::nullopt;
    return (*media)->probe(file);
}

bool transcode(const TranscodeJob& job, const Progress& progress, std::stop_token stop) {
    const auto media = module<MediaModule>();
    return media && (*media)->transcode(job, progress, std::move(stop));
}

// A failed probe is not caught here: the empty optional goes on to the overload that takes it.
int channelCount(const std::filesystem::path& file) { return channelCount(probeMedia(file)); }

bool movieFrames(const std::filesystem::path& file, const FrameRequest& request,
                 const std::function<void(int, const QImage&)>& sink, std::stop_token stop) {
    const auto media = module<MediaModule>();
    return media && (*media)->frames(file, request, sink, std::move(stop));
}

void removeScratchFolder(const std::filesystem::path& output) {
    std::error_code ec;
    // Deletes the whole parent folder: for tmp/a1/out.mp4 all of tmp/a1 goes, so the output must
    // sit in a folder of its own.
    std::filesystem::remove_all(output.parent_path(), ec);
}

}  // namespace pelmar::Capture
