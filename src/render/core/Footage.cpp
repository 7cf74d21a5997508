/*
 * Opens a media file once and describes one of its tracks for the readers. openInside yields a
 * descriptor whose shared owner closes it when the last copy of the MediaFile goes. load probes
 * that descriptor through the render media module and copies it into the Footage, so the track
 * keeps its file open. A missing track is an empty optional, not an error.
 */
#include "render/core/Footage.h"

#include "platform/core/Modules.h"
#include "recording-model/core/RecordingSession.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {

namespace {

RenderError systemError(int error) { return RenderError::reader(QString::fromLocal8Bit(std::strerror(error))); }

}  // namespace

std::expected<const RenderMediaModule*, RenderError> renderMedia() {
    auto table = module<RenderMediaModule>();
    if (!table) return std::unexpected(RenderError::reader(table.error()));
    return *table;
}

std::expected<MediaFile, RenderError> MediaFile::openInside(const std::filesystem::path& file,
                                                            const std::filesystem::path& folder) {
    if (!RecordingSession::isPlainFile(file, folder)) return std::unexpected(systemError(EACCES));
    // No link at the last step and no waiting on a FIFO put there since the check.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected(systemError(errno));
    // Owned from here on, so each early return below also closes the descriptor.
    auto owner = std::shared_ptr<const int>(new int(fd), [](const int* fd) {
        ::close(*fd);
        delete fd;
    });
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(systemError(errno));
    // fstat looks at the descriptor, not the path, so the answer is about the file really opened.
    // A FIFO opens at once with O_NONBLOCK and is turned away here with EINVAL.
    if (!S_ISREG(st.st_mode)) return std::unexpected(systemError(EINVAL));
    return MediaFile{fd, std::move(owner)};
}

std::expected<std::optional<Footage>, RenderError> Footage::load(const MediaFile& file, MediaKind kind, bool audio) {
    auto media = renderMedia();
    if (!media) return std::unexpected(media.error());
    auto probe = (*media)->probe(file.fd, kind);
    if (!probe) return std::unexpected(probe.error());
    // Stream -1 and first sample 0 hold only until the chosen track fills them in below.
    Footage footage{file, kind, -1, probe->duration, 0, {}, {}};
    if (audio) {
        if (probe->audio.empty()) return std::nullopt;
        footage.stream = probe->audio.front().stream;
        footage.firstSample = probe->audio.front().firstSample;
        return footage;
    }
    if (probe->oversized || !probe->video || probe->video->size.isEmpty()) return std::nullopt;
    footage.stream = probe->video->stream;
    footage.firstSample = probe->video->firstSample;
    footage.size = probe->video->size;
    footage.colours = probe->video->colours;
    return footage;
}

}  // namespace pelmar
