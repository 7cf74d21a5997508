#pragma once

#include "recorder/core/PauseTimeline.h"
#include "recorder/core/PlatformError.h"
#include "recording-model/core/RecordingError.h"
#include "recording-model/core/RecordingOptions.h"
#include "recording-model/core/RecordingSession.h"

#include <QByteArray>
#include <QString>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace pelmar::package_files {
class StagedFile;
}

// The record a running take keeps of itself inside its package, so that a
// take cut short by a crash or a full disk is finished at the next start
// from it and from what its track files hold.
namespace pelmar::TakeJournal {

// Hidden in the package; gone once "session.json" is written.
inline constexpr std::string_view fileName = ".journal.json";
// A journal larger than this is not read.
inline constexpr std::int64_t maxBytes = std::int64_t(256) << 20;

// {"options": …, "session": …}, each as RecordingStore writes it.
std::expected<QByteArray, QString> encode(const RecordingOptions& options, const RecordingSession& session);
std::expected<RecordingSession, QString> decodeSession(QByteArrayView journal);
// Written through a temporary sibling renamed into place; errno on failure.
std::expected<void, int> write(const std::filesystem::path& package, const QByteArray& journal);

// A take's "session.json", written and flushed under a temporary name in its
// package while the tracks still complete, and put in place once they have.
// Dropped before, it leaves nothing behind.
class StagedSession {
public:
    static std::expected<StagedSession, RecordingError> write(const std::filesystem::path& package,
                                                              const RecordingSession& session);
    StagedSession(StagedSession&&) noexcept;
    StagedSession& operator=(StagedSession&&) noexcept;
    ~StagedSession();

    std::expected<void, RecordingError> commit();
    // The name survives a crash from here on. Until then a crash may undo
    // commit(), but then also the journal's removal that follows it: the
    // next start finishes the take from the journal.
    void flushFolder();

private:
    StagedSession();
    std::filesystem::path file_;
    std::unique_ptr<package_files::StagedFile> staged_;
};

// Removes a package only when it is a real folder (not a link) named
// "*.pelmarproj" directly inside `library`.
bool removePackage(const std::filesystem::path& package, const std::filesystem::path& library);

// Cuts a QuickTime or MPEG-4 file that was never completed back to its last
// whole top-level box, dropping a last fragment whose media is not all
// there, so that players meet no partial data. Returns the bytes kept, or
// errno. A complete file stays as it is.
std::expected<std::int64_t, int> trimToWholeBoxes(int fd);

// How much of an open track file plays (the recordmedia module's reader).
using LengthReader = std::function<std::expected<MediaTime, PlatformError>(int fd)>;

// Finishes a package from `session` (its record so far) and its track files:
// each track is trimmed to its whole fragments, the duration becomes the screen track's readable length, cursor samples
// past it are dropped, a microphone or camera track with nothing readable is
// removed and left out, "session.json" is written, and the journal and every
// hidden temporary of ours (".pelmar-XXXXXX") are removed.
// Fails with noSamples("screen") when the screen track has nothing to play,
// or with the reason "session.json" could not be written.
struct FinishFailure {
    bool nothingRecorded = false;  // no readable screen picture
    QString reason;
};
std::expected<RecordingSession, FinishFailure> finishFromTracks(const std::filesystem::path& package,
                                                                RecordingSession session, const LengthReader& length);

struct Recovery {
    QString name;       // the package's name without its extension
    bool removed = false;  // nothing could be played: the package went
};
// The packages in `library` that a take left unfinished: a journal and no
// "session.json". Quick: lists and looks, reads nothing.
std::vector<std::filesystem::path> unfinished(const std::filesystem::path& library);
// Finishes each from its record, or removes it when none of its screen
// track plays: a complete "session.json" staged but never put in place (the
// take was cut short while its tracks completed) before the journal, which
// stops at its last writing. A package whose journal cannot be read is left
// alone.
std::vector<Recovery> recover(const std::vector<std::filesystem::path>& packages,
                              const std::filesystem::path& library, const LengthReader& length);

}  // namespace pelmar::TakeJournal
