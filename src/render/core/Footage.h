#pragma once

#include "render/core/RenderError.h"
#include "render/modules/rendermedia/RenderMediaModule.h"

#include <QSize>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

namespace pelmar {

// An open file that readers share: each reads it with pread at an offset of
// its own. `owner` keeps the descriptor open (the loaded package's tracks,
// or the music file) for as long as anything reads it.
struct MediaFile {
    int fd = -1;
    std::shared_ptr<const void> owner;

    // Opens the regular file `file` for reading, refusing a link or a file
    // outside `folder`; the error is the system's sentence.
    static std::expected<MediaFile, RenderError> openInside(const std::filesystem::path& file,
                                                            const std::filesystem::path& folder);
};

// One track of one media file, as the readers need it.
struct Footage {
    MediaFile file;
    MediaKind kind = MediaKind::movie;
    int stream = -1;         // the track's stream in the file
    double duration = 0;     // seconds: the whole file's duration
    double firstSample = 0;  // seconds: where the track's first non-empty stretch starts, 0 when at once
    QSize size;              // pixels of a video track as stored; empty for sound
    std::optional<VideoColours> colours;  // MediaTrack::colours of a video track

    // The video track (or, with `audio`, the first audio track) of `file`;
    // nothing when it has none. A video track that is empty or oversized
    // counts as none here; callers that must tell them apart probe themselves.
    static std::expected<std::optional<Footage>, RenderError> load(const MediaFile& file, MediaKind kind, bool audio);
};

// The render media module, or why it cannot be loaded.
std::expected<const RenderMediaModule*, RenderError> renderMedia();

}  // namespace pelmar
