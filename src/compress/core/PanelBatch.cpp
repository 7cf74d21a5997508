/*
 * Turns dropped paths into a list of files, builds one job per file and reduces the jobs to the
 * numbers a result card displays. The job list stays with the caller, who fills in fractions,
 * results and failures between calls of aggregate. A choice travels as a plain integer: options
 * gives the labels, savedChoice the position to preselect, and levelOf or targetOf turns a
 * position back into a value, so these must agree on the order. On disk, shrinks compares an
 * output with its original, and moveBeside gives an output its final name.
 */
#include "compress/core/PanelBatch.h"

#include "compress/core/CompressionLevels.h"
#include "compress/core/Dispatch.h"
#include "platform/core/Defaults.h"
#include "shell/core/CaptureLibraryDetail.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace pelmar::PanelBatch {

namespace {

constexpr std::size_t kDropLimit = 3000;

// One spelling per file, so a file reached directly and through its folder
// compares equal.
fs::path identity(const fs::path& file) {
    std::error_code ec;
    // Resolves links and dots in the part of the path that exists, so a missing file still gets an
    // identity. After an error the path is only tidied as text.
    fs::path canonical = fs::weakly_canonical(fs::absolute(file, ec), ec);
    return ec ? file.lexically_normal() : canonical;
}

// The process's file-creation mask, read without changing it (other threads
// create files meanwhile); the usual 022 when the kernel does not say.
mode_t creationMask() {
    std::ifstream status("/proc/self/status");
    // The digits after the six characters of "Umask:" are octal, and strtoul skips the white space
    // before them.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Umask:")) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    return 022;
}

}  // namespace

std::vector<Job> jobsFor(const std::vector<fs::path>& urls) {
    std::vector<Job> jobs;
    jobs.reserve(urls.size());
    for (const fs::path& url : urls) {
        std::error_code ec;
        const auto size = fs::file_size(url, ec);
        // A file whose size cannot be read still gets its job, so the jobs match `urls` in number
        // and order.
        Job job;
        job.url = url;
        job.size = ec ? 0 : std::int64_t(size);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

CardValues aggregate(const std::vector<Job>& jobs, bool running) {
    CardValues v;
    double total = 0, done = 0;
    std::int64_t after = 0;
    bool anyPending = false, anyResult = false;
    QString failure;
    for (const Job& job : jobs) {
        if (failure.isEmpty()) failure = job.failure;
        v.before += job.size;
        // Larger files move the bar further: 300 bytes at fraction 1 and 100 bytes at 0.5 give
        // (300 + 50) / 400 = 0.875. The minimum of 1 lets empty files count too.
        const double weight = double(std::max<std::int64_t>(job.size, 1));
        total += weight;
        done += weight * job.fraction;
        if (job.result) {
            after += job.result->after;
            anyResult = true;
        } else {
            anyPending = true;
            // A job that ended without a result leaves its file as it was, so its full size stays
            // in the sum: 300 bytes reduced to 120 and 100 left alone give 220.
            if (job.fraction >= 1) after += job.size;
        }
    }
    // 1.0 is kept for a finished run. The lower bound on the total avoids dividing by zero when
    // there are no jobs.
    v.progress = running ? std::min(0.99, done / std::max(1.0, total)) : 1.0;
    // A job without a result counts as pending even at fraction 1, so after one such job the sum
    // stays hidden until the run ends.
    if (!(running && anyPending)) v.after = after;
    v.finished = !running;
    v.count = std::int64_t(jobs.size());
    v.nothingGained = !running && !anyResult;
    if (v.nothingGained) v.failure = failure;
    v.canReveal = !running && anyResult;
    return v;
}

std::vector<fs::path> finishedFiles(const std::vector<Job>& jobs) {
    std::vector<fs::path> files;
    for (const Job& job : jobs) files.push_back(job.result ? job.result->url : job.url);
    return files;
}

std::vector<fs::path> outputs(const std::vector<Job>& jobs) {
    std::vector<fs::path> files;
    for (const Job& job : jobs)
        if (job.result) files.push_back(job.result->url);
    return files;
}

std::vector<fs::path> selection(const std::vector<fs::path>& dropped, Mode mode) {
    std::set<fs::path> direct;
    for (const fs::path& url : dropped) direct.insert(identity(url));
    std::set<fs::path> seen;
    std::vector<fs::path> kept;
    for (const fs::path& file : Capture::expand(dropped, kDropLimit)) {
        const std::optional<MediaKind> kind = mediaKindOf(file);
        // Having no kind differs from MediaKind::other: such a path is skipped in both modes, even
        // when dropped directly.
        if (!kind) continue;
        const fs::path id = identity(file);
        bool keep = false;
        if (mode == Mode::convert)
            keep = *kind == MediaKind::image || *kind == MediaKind::video || *kind == MediaKind::audio ||
                   *kind == MediaKind::animation;
        else
            keep = *kind != MediaKind::other || direct.contains(id);
        // Worked on twice, a file would be backed up twice and an undo of the
        // second job would trash the first job's restored original.
        if (keep && seen.insert(id).second) kept.push_back(file);
    }
    return kept;
}

MediaKind kindOrImage(const fs::path& file) { return mediaKindOf(file).value_or(MediaKind::image); }

QStringList options(Mode mode, MediaKind firstKind) {
    QStringList labels;
    if (mode == Mode::compress) {
        for (CompressionLevel level : allCompressionLevels) labels << title(level);
    } else {
        for (ConvertTarget target : convertTargets(firstKind)) labels << label(target);
    }
    return labels;
}

std::int64_t savedChoice(Mode mode, MediaKind firstKind) {
    if (mode == Mode::compress) return rawValue(savedCompressionLevel());
    const auto& targets = convertTargets(firstKind);
    const auto it = std::find(targets.begin(), targets.end(), savedConvertTarget(firstKind));
    // A saved target that this kind does not offer falls back to the first position.
    return it == targets.end() ? 0 : std::int64_t(it - targets.begin());
}

CompressionLevel levelOf(std::int64_t choice) {
    // Any value but 0 and 2 means balanced, so an unexpected choice still gives a level.
    return choice == 0 ? CompressionLevel::light : choice == 2 ? CompressionLevel::strong : CompressionLevel::balanced;
}

ConvertTarget targetOf(std::int64_t choice, MediaKind firstKind) {
    const auto& targets = convertTargets(firstKind);
    // An empty list would make the upper bound below -1, under the lower one, which std::clamp
    // does not allow.
    if (targets.empty()) return ConvertTarget::png;
    // With three targets, a choice of 7 becomes 2 and -1 becomes 0.
    return targets[std::size_t(std::clamp<std::int64_t>(choice, 0, std::int64_t(targets.size()) - 1))];
}

void saveChoice(Mode mode, std::int64_t choice, MediaKind firstKind) {
    // The choice passes through targetOf or levelOf first, so an out-of-range number is stored as
    // a value those can return. The level is one setting for all kinds.
    if (mode == Mode::convert)
        saveConvertTarget(targetOf(choice, firstKind), firstKind);
    else
        (void)Defaults::shared().set(QStringLiteral("compressionLevel"), qint64(rawValue(levelOf(choice))));
}

bool shrinks(const Capture::CompressionResult& made, const fs::path& original) {
    struct stat st {};
    // stat follows links, so a link is measured by the file it leads to. A missing original, or
    // one that is not a regular file, gives false.
    if (::stat(original.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::error_code ec;
    const std::uintmax_t after = fs::file_size(made.url, ec);
    return !ec && after < std::uintmax_t(st.st_size);
}

std::optional<fs::path> moveBeside(const fs::path& output, const fs::path& original) {
    const fs::path folder = original.parent_path();
    const std::string stem = original.stem().string();
    const std::string ext = output.extension().string();
    std::error_code ec;
    // The scratch file is private; the converted file is a new file of the
    // user's like any other, with the mode the umask gives one.
    ::chmod(output.c_str(), 0666 & ~creationMask());
    for (int n = 1; n < 10000; ++n) {
        const fs::path destination = folder / (n == 1 ? stem + ext : stem + '-' + std::to_string(n) + ext);
        // The link itself is looked at, so a dangling link also counts as a taken name.
        if (fs::exists(fs::symlink_status(destination, ec))) continue;
        if (Capture::detail::moveNoReplace(output, destination)) return destination;
        // Taken between the look and the move: try the next name; any other
        // failure ends here.
        if (!fs::exists(fs::symlink_status(destination, ec))) break;
    }
    // Reached when a move failed though the name was still free, or when all 9999 names were
    // taken.
    fs::remove(output, ec);
    return std::nullopt;
}

}  // namespace pelmar::PanelBatch
