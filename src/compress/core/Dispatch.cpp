/*
 * Sends a file to the compressor of its kind on the engine's threads, and flattens dropped files
 * and folders into one list. `compressAny` classifies the file on the calling thread, binds the
 * arguments into a closure and queues it; the job then decides what a stop, an exception or an
 * empty result means for the caller. `keepIfSmaller` settles whether a candidate file is a gain,
 * and deletes it when it is not.
 */
#include "compress/core/Dispatch.h"

#include "compress/core/AnimationCompression.h"
#include "compress/core/ArchiveCompression.h"
#include "compress/core/AudioCompression.h"
#include "compress/core/ImageCompression.h"
#include "compress/core/MediaKind.h"
#include "compress/core/PdfCompression.h"
#include "compress/core/Scratch.h"
#include "compress/core/TextCompression.h"
#include "compress/core/VideoCompression.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace pelmar::Capture {

namespace {

using Outcome = std::optional<CompressionResult>;

QFuture<Outcome> nothing() { return QtFuture::makeReadyFuture(Outcome{}); }

bool hidden(const fs::path& path) {
    const std::string name = path.filename().string();
    // The empty test protects `front()`, since a path ending in a slash has an empty file name.
    return !name.empty() && name.front() == '.';
}

// A folder's regular files, never through links, without hidden entries or
// the insides of recording packages.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // A failed increment ends the walk, and the files found up to then are still returned.
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        // The status is that of the entry itself, so a link is neither a folder nor a regular file
        // here and drops out.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) {
            ec.clear();
            continue;
        }
        if (hidden(path) || (fs::is_directory(status) && path.extension() == ".pelmarproj")) {
            // Skipping the entry is not enough: without this call the next increment would still
            // descend into the folder and list its contents.
            if (fs::is_directory(status)) it.disable_recursion_pending();
            continue;
        }
        if (fs::is_regular_file(status)) files.push_back(path);
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return files;
}

}  // namespace

QFuture<Outcome> compressAny(const fs::path& file, CompressionLevel level, Progress progress, std::stop_token stop,
                             TaskPriority priority, FailureNote failure) {
    const std::optional<MediaKind> kind = mediaKindOf(file);
    if (!kind || stop.stop_requested()) return nothing();
    // The closures hold copies, as the job may run after this call has returned. Those for images,
    // animations, archives and other files take no stop token, so a stop during their work is
    // noticed only once they are done.
    std::function<Outcome()> compressor;
    switch (*kind) {
    case MediaKind::image: compressor = [file, level] { return compress(file, level); }; break;
    case MediaKind::video:
        compressor = [file, level, progress, stop] { return compressVideo(file, level, progress, stop); };
        break;
    case MediaKind::audio:
        compressor = [file, level, progress, stop] { return compressAudio(file, level, progress, stop); };
        break;
    case MediaKind::pdf:
        compressor = [file, level, progress, stop] { return compressPDF(file, level, progress, stop); };
        break;
    case MediaKind::animation:
        compressor = [file, level, progress] { return compressAnimation(file, level, progress); };
        break;
    case MediaKind::svg: compressor = [file, stop] { return compressSVG(file, stop); }; break;
    case MediaKind::text: compressor = [file, stop] { return compressText(file, stop); }; break;
    case MediaKind::archive:
        compressor = [file, level, progress] { return compressArchive(file, level, progress); };
        break;
    case MediaKind::other: compressor = [file, progress] { return zipFile(file, progress); }; break;
    }
    // An empty result is explained in `failure` by the noted failure if there is one, else by what
    // `obstacle` finds, else by an empty string, which stands for no gain.
    return runInEngine(priority, [compressor, stop, file, failure]() -> Outcome {
        // The job may have waited in the queue, so a stop is looked for again before any work
        // begins.
        if (stop.stop_requested()) return std::nullopt;
        // The note is taken and dropped before the work, so that an older reason is not reported
        // for this file.
        Outcome result;
        (void)takeNotedFailure();
        try {
            result = compressor();
        } catch (...) {
            // Out of memory on a huge picture, say: nothing comes of it.
            if (failure) *failure = memoryFailure();
            return std::nullopt;
        }
        // The caller never learns of a result that comes after a stop, so its scratch file has to
        // be discarded here.
        if (result && stop.stop_requested()) {
            discard(result->url);
            return std::nullopt;
        }
        // Nothing may mean no gain or a failure; only a failure is explained.
        if (!result && failure && !stop.stop_requested())
            *failure = takeNotedFailure().or_else([&file] { return obstacle(file); }).value_or(QString());
        return result;
    });
}

std::optional<CompressionResult> keepIfSmaller(const fs::path& candidate, const fs::path& original) {
    const std::int64_t before = size(original), after = size(candidate);
    // Equal sizes are no gain: 1000 bytes against 1000 deletes the candidate. A `before` of 0
    // means the size is unknown, and then a candidate with content is kept.
    if (after > 0 && (before == 0 || after < before)) return CompressionResult{candidate, before, after};
    std::error_code ec;
    fs::remove(candidate, ec);
    return std::nullopt;
}

std::vector<fs::path> expand(const std::vector<fs::path>& urls, std::size_t limit) {
    std::vector<fs::path> out;
    for (const fs::path& url : urls) {
        std::error_code ec;
        // Links are not resolved here either, so a dropped link is skipped even if it points to a
        // regular file.
        const fs::file_status status = fs::symlink_status(url, ec);
        if (ec) continue;
        if (fs::is_regular_file(status)) {
            out.push_back(url);
        } else if (fs::is_directory(status)) {
            const std::vector<fs::path> files = filesIn(url);
            out.insert(out.end(), files.begin(), files.end());
            // A folder is listed and sorted in full before the cut: with a limit of 3 and a folder
            // of 5 files, the first three in path order remain, not the first three found.
            if (out.size() >= limit) break;
        }
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

}  // namespace pelmar::Capture
