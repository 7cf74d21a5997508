/*
 * Swaps a file for its compressed result, keeps the original in a dated backup folder and can put
 * it back from there. replaceInPlace moves the original out, then the result in, and tries to
 * reverse the first move when the second fails; restore works from the record it returns.
 * purgeOldOriginals reads a backup's age from its folder's name, so dayName and parseDayName must
 * keep to the same form. The hook run before the swap's moves is shared state behind a mutex.
 */
#include "compress/core/Replacement.h"

#include "compress/core/EnginePlaces.h"
#include "compress/core/FileTree.h"
#include "compress/core/MediaKind.h"
#include "compress/core/Scratch.h"
#include "platform/core/Clock.h"
#include "platform/core/Folders.h"
#include "shell/core/CaptureLibraryDetail.h"

#include <QDate>
#include <QDateTime>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace pelmar::Capture {

namespace {

constexpr auto kBackupAge = std::chrono::seconds(1'209'600);

std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const fs::path&)>& beforeMoveHook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

bool move(const fs::path& from, const fs::path& to) {
    std::function<void(const fs::path&)> hook;
    {
        const std::lock_guard lock(hookMutex());
        // The hook is copied under the lock and called outside it, so it may call setBeforeMove
        // itself without a deadlock.
        hook = beforeMoveHook();
    }
    if (hook) hook(to);
    return detail::moveNoReplace(from, to);
}

std::optional<fs::path> originalsFolder() {
    const EnginePlaces places = enginePlaces();
    if (!places.supportFolder) return std::nullopt;
    return places.supportFolder() / "Originals";
}

// yyyy-MM-dd in ASCII digits, whatever the user's locale writes.
std::string dayName(const QDate& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year(), date.month(), date.day());
    return text;
}

std::optional<QDate> parseDayName(const std::string& name) {
    if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
    // Digits are checked before std::stoi, which throws on text without a number and would accept
    // signs and leading spaces.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    const QDate date(std::stoi(name.substr(0, 4)), std::stoi(name.substr(5, 2)), std::stoi(name.substr(8, 2)));
    // Digits in the right places can still name no real day, such as 30 February.
    if (!date.isValid()) return std::nullopt;
    return date;
}

QDateTime localTime(Clock::TimePoint time) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

bool somethingAt(const fs::path& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as something there.
    return ::lstat(path.c_str(), &st) == 0;
}

// <name>.<ext>, then <name>-2.<ext>, <name>-3.<ext> … up to the first free one.
fs::path freeName(const fs::path& folder, const std::string& name, const std::string& ext) {
    fs::path candidate = folder / (name + "." + ext);
    // The name is free only at this moment. If it is taken before the move, the move refuses and
    // the swap fails instead of overwriting.
    for (int n = 2; somethingAt(candidate); ++n) candidate = folder / (name + "-" + std::to_string(n) + "." + ext);
    return candidate;
}

std::string extensionOf(const fs::path& file) {
    std::string ext = file.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

}  // namespace

namespace detail {
void setBeforeMove(std::function<void(const fs::path& to)> hook) {
    const std::lock_guard lock(hookMutex());
    beforeMoveHook() = std::move(hook);
}
}  // namespace detail

std::optional<Replaced> replaceInPlace(const fs::path& original, const CompressionResult& result) {
    const std::optional<fs::path> originals = originalsFolder();
    struct stat st {};
    // The mode is read now because the original is gone from this path by the time the result
    // needs it.
    if (!originals || ::lstat(original.c_str(), &st) != 0) {
        discard(result.url);
        return std::nullopt;
    }
    const fs::path day = *originals / dayName(localTime(Clock::current().now()).date());
    std::error_code ec;
    fs::create_directories(day, ec);  // a failure shows in the move below

    const std::string originalExt = extensionOf(original);
    const std::string stem = original.stem().string();
    const fs::path backup = freeName(day, stem, originalExt);
    const std::string resultExt = extensionOf(result.url);
    // The zip compressor wraps files that have no better compressor.
    const bool zipWrapper = lowerExtension(result.url) == "zip" && lowerExtension(original) != "zip";

    // The original has to leave before the target name is chosen. With the same extension,
    // photo.jpg is then free for the result, which would otherwise become photo-2.jpg.
    if (!move(original, backup)) {
        discard(result.url);
        return std::nullopt;
    }
    // The result replaces a file the user may have shared or locked down.
    if (S_ISREG(st.st_mode)) ::chmod(result.url.c_str(), st.st_mode & 0777);
    // A zip wrapper keeps the whole name, so notes.txt becomes notes.txt.zip; any other result
    // joins the stem to its own extension, as photo.png to photo.webp.
    const std::string name = zipWrapper ? original.filename().string() : stem;
    const fs::path target = freeName(original.parent_path(), name, resultExt);
    // From here the original sits in the backup folder, so a failure must try to bring it back.
    // That way back calls moveNoReplace directly and does not run the hook.
    if (move(result.url, target)) {
        discard(result.url);  // the result's emptied scratch folder
        return Replaced{{target, result.before, result.after}, original, backup};
    }
    (void)detail::moveNoReplace(backup, original);
    discard(result.url);
    return std::nullopt;
}

bool restore(const Replaced& replaced) {
    (void)Folders::moveToTrash(replaced.result.url);
    // The result has to go first: when it holds the original's name, this move would refuse and
    // leave the backup where it is. The return value tells nothing about the trashing.
    return detail::moveNoReplace(replaced.backup, replaced.original);
}

void purgeOldOriginals() {
    const std::optional<fs::path> originals = originalsFolder();
    if (!originals) return;
    const auto cutoff = Clock::current().now() - kBackupAge;
    const qint64 cutoffMs = std::chrono::floor<std::chrono::milliseconds>(cutoff).time_since_epoch().count();
    FileTree::removeEntries(*originals, [cutoffMs](const FileTree::Entry& entry) {
        const std::optional<QDate> day = parseDayName(entry.name);
        // Age counts from local midnight of the folder's day, not from the backup itself: one made
        // at 20:00 can go after about 13 days and 4 hours. Names that are no date give false and
        // stay.
        return day && day->startOfDay().toMSecsSinceEpoch() < cutoffMs;
    });
}

}  // namespace pelmar::Capture
