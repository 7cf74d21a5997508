/*
 * Writes a take's journal and its staged session file, and finishes or removes packages that a
 * take left behind. Recovery goes from unfinished(), which picks the packages, to recover(), which
 * reads each journal, prefers a matching staged session, and hands the record to
 * finishFromTracks(). That trims and measures the track files, writes the session file and only
 * then deletes the journal and the temporaries, so a failure before that point leaves the package
 * to be found again. Links are refused or removed as links, not followed, when tracks are opened
 * or packages are deleted.
 */
#include "recorder/core/TakeJournal.h"

#include "recording-model/core/PackageFiles.h"
#include "recording-model/core/RecordingStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar::TakeJournal {

namespace fs = std::filesystem;

namespace {

// The name needs something before the extension, so the bare extension does not pass, and neither
// does a hidden folder.
bool isPackageName(const fs::path& name) {
    const std::string text = name.string();
    std::string extension = ".";
    extension += RecordingSession::packageExtension;
    return text.size() > extension.size() && text.ends_with(extension) && !text.starts_with('.');
}

// Whether a regular file (not a link) of that name is in the package.
bool hasPlainFile(const fs::path& package, std::string_view name) {
    struct stat st {};
    return ::lstat((package / name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first byte is the highest: 00 00 01 08 gives 264. At most 8 bytes fit the result.
std::uint64_t bigEndian(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// The readable length of a track in the package, once trimmed to its whole
// boxes; zero when it is missing, a link or unreadable.
MediaTime trackLength(const fs::path& package, std::string_view name, const LengthReader& length) {
    // Opened for writing because the trim may shorten the file; O_NOFOLLOW makes the open fail on
    // a link.
    const int fd = ::open((package / name).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    (void)trimToWholeBoxes(fd);
    // Measured after the trim, so that the reader meets whole boxes only. A failed trim is not an
    // error here: the reader then judges the file as it stands.
    std::expected<MediaTime, PlatformError> played = length(fd);
    ::close(fd);
    return played ? *played : MediaTime{};
}

// ".pelmar-" and six letters or digits: the hidden temporaries our writes
// make beside their file before renaming it into place.
bool isOurTemporary(std::string_view name) {
    constexpr std::string_view prefix = ".pelmar-";
    // The length must match exactly, 8 + 6 = 14 characters: ".pelmar-Ab3xY9" passes, one letter
    // more or less does not.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    for (char c : name.substr(prefix.size()))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Our temporaries left in a package by a take cut short: plain files only.
std::vector<std::string> temporaries(const fs::path& package) {
    std::vector<std::string> found;
    std::error_code ec;
    // An error while listing ends the loop without throwing, and what was found so far is still
    // returned.
    for (fs::directory_iterator it(package, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isOurTemporary(name) && hasPlainFile(package, name)) found.push_back(name);
    }
    return found;
}

void removeTemporaries(const fs::path& package) {
    // The names are collected before the first removal, so the folder is not changed while it is
    // being listed.
    for (const std::string& name : temporaries(package)) {
        std::error_code ec;
        fs::remove(package / name, ec);
    }
}

// The newest complete "session.json" that was staged in the package while
// its tracks completed, but never put in place: one that reads whole and
// names this package and its own tracks. It holds the take to its end,
// where the journal stops at its last writing.
std::optional<RecordingSession> stagedSession(int dir, const fs::path& package) {
    const QString name = QString::fromStdString(package.stem().string());
    std::optional<RecordingSession> newest;
    for (const std::string& file : temporaries(package)) {
        auto text = package_files::readRegularAt(dir, file, maxBytes);
        if (!text) continue;
        auto session = RecordingStore::decodeSession(QByteArrayView(text->data(), qsizetype(text->size())));
        // A record that does not decode, or that names another package, is passed over and the
        // next temporary is tried.
        if (!session || session->folderName != name) continue;
        const auto is = [](const QString& text, std::string_view fixed) {
            return text == QLatin1String(fixed.data(), qsizetype(fixed.size()));
        };
        // The microphone and camera may be missing from a take, but a listed one must bear its
        // fixed name, since finishFromTracks looks for the files under those names.
        const auto absentOr = [&](const std::optional<QString>& track, std::string_view fixed) {
            return !track || is(*track, fixed);
        };
        if (!is(session->screenFileName, RecordingSession::screenName) ||
            !absentOr(session->micFileName, RecordingSession::micName) ||
            !absentOr(session->cameraFileName, RecordingSession::cameraName))
            continue;
        // The longest duration counts as the newest; of two equal ones the first met stays.
        if (!newest || session->duration > newest->duration) newest = *std::move(session);
    }
    return newest;
}

}  // namespace

// Walks the top-level boxes from the start, reading their headers alone with pread, which leaves
// the descriptor's offset where it was. `at` is the start of the next box, and so also the end of
// the last whole one.
std::expected<std::int64_t, int> trimToWholeBoxes(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    const std::int64_t size = st.st_size;
    std::int64_t at = 0;
    std::int64_t fragmentStart = -1;  // the first "moof" whose "mdat" has not been seen whole yet
    while (at + 8 <= size) {
        unsigned char head[16];
        const ssize_t got = ::pread(fd, head, sizeof head, at);
        // Eight bytes hold the size and the type. The last box of a file may be shorter than the
        // 16 asked for, so a short read is accepted down to that.
        if (got < 8) break;
        std::uint64_t box = bigEndian(head, 4);
        int header = 8;
        if (box == 1) {  // a 64-bit size follows the type
            if (got < 16) break;
            box = bigEndian(head + 8, 8);
            header = 16;
        } else if (box == 0) {
            box = std::uint64_t(size - at);  // to the end of the file: only a completed file says so
        }
        // Unsigned: a 64-bit size past the signed range would step backwards.
        if (box < std::uint64_t(header) || box > std::uint64_t(size - at)) break;
        // The box is whole from here on. A "moof" sets the mark only when none is open, so with
        // two in a row the earlier one remains the place to cut.
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        // A fragment without its media spoils every later one too.
        if (type == "moof" && fragmentStart < 0) fragmentStart = at;
        else if (type == "mdat") fragmentStart = -1;
        at += std::int64_t(box);
    }
    // With a "moof" of 200 bytes at 1000 and an "mdat" at 1200 that claims 5000 bytes in a file of
    // 3000, the walk stops at 1200, the mark is still 1000, and 1000 bytes are kept.
    const std::int64_t keep = fragmentStart >= 0 ? fragmentStart : at;
    // Truncated only when there is something to cut, so a complete file is not touched.
    if (keep < size && ::ftruncate(fd, keep) != 0) return std::unexpected(errno);
    return keep;
}

std::expected<QByteArray, QString> encode(const RecordingOptions& options, const RecordingSession& session) {
    auto o = RecordingStore::encode(options);
    if (!o) return std::unexpected(o.error().description());
    auto s = RecordingStore::encode(session);
    if (!s) return std::unexpected(s.error().description());
    // Both parts are finished JSON texts, so they are joined as text, without parsing them again.
    return QByteArrayLiteral("{\"options\": ") + o->trimmed() + QByteArrayLiteral(",\n\"session\": ") + s->trimmed() +
           QByteArrayLiteral("}\n");
}

std::expected<RecordingSession, QString> decodeSession(QByteArrayView journal) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(journal.toByteArray(), &error);
    if (!doc.isObject()) return std::unexpected(error.errorString());
    const QJsonValue session = doc.object().value(QLatin1String("session"));
    if (!session.isObject()) return std::unexpected(QStringLiteral("no session"));
    // The inner object is turned back into text so that the same decoder reads it as reads a
    // "session.json". The options beside it are not looked at.
    auto decoded = RecordingStore::decodeSession(QJsonDocument(session.toObject()).toJson(QJsonDocument::Compact));
    if (!decoded) return std::unexpected(decoded.error().description());
    return *decoded;
}

std::expected<void, int> write(const fs::path& package, const QByteArray& journal) {
    return package_files::replaceAtomically(package / fileName, std::string_view(journal.constData(), journal.size()));
}

// These are defaulted here and not in the header, where StagedFile is only declared: destroying
// the unique_ptr needs the whole type.
StagedSession::StagedSession() = default;
StagedSession::StagedSession(StagedSession&&) noexcept = default;
StagedSession& StagedSession::operator=(StagedSession&&) noexcept = default;
StagedSession::~StagedSession() = default;

std::expected<StagedSession, RecordingError> StagedSession::write(const fs::path& package,
                                                                  const RecordingSession& session) {
    const fs::path file = package / RecordingSession::sessionName;
    std::expected<QByteArray, RecordingError> bytes = RecordingStore::encode(session);
    if (!bytes) {
        bytes.error().path = file;
        return std::unexpected(bytes.error());
    }
    auto staged = package_files::StagedFile::write(file, std::string_view(bytes->constData(), bytes->size()));
    if (!staged)
        return std::unexpected(RecordingError{RecordingError::Kind::unwritable, file, RecordingError::reason(staged.error())});
    StagedSession result;
    // The path is kept beside the staged file so that commit() can name it in its errors.
    result.file_ = file;
    result.staged_ = std::make_unique<package_files::StagedFile>(std::move(*staged));
    return result;
}

std::expected<void, RecordingError> StagedSession::commit() {
    // A moved-from object holds no staged file; committing it reports EBADF instead of following a
    // null pointer.
    if (!staged_) return std::unexpected(RecordingError{RecordingError::Kind::unwritable, file_, RecordingError::reason(EBADF)});
    if (auto committed = staged_->commit(); !committed)
        return std::unexpected(RecordingError{RecordingError::Kind::unwritable, file_, RecordingError::reason(committed.error())});
    return {};
}

void StagedSession::flushFolder() {
    if (staged_) staged_->flushFolder();
}

bool removePackage(const fs::path& package, const fs::path& library) {
    std::error_code ec;
    if (!isPackageName(package.filename())) return false;
    // Both sides are resolved before comparing, so a library reached through a link still matches.
    // The package's own path is not resolved, as that would hide that it is a link.
    const fs::path parent = fs::weakly_canonical(package.parent_path(), ec);
    if (ec || parent != fs::weakly_canonical(library, ec) || ec) return false;
    // symlink_status looks at the entry itself, so a link to a folder is not taken for a folder.
    if (fs::symlink_status(package, ec).type() != fs::file_type::directory || ec) return false;
    fs::remove_all(package, ec);  // links inside are removed, never followed
    return !ec;
}

std::expected<RecordingSession, FinishFailure> finishFromTracks(const fs::path& package, RecordingSession session,
                                                                const LengthReader& length) {
    const MediaTime screen = hasPlainFile(package, RecordingSession::screenName)
                                 ? trackLength(package, RecordingSession::screenName, length)
                                 : MediaTime{};
    // Returned before any record is written or file removed; the caller decides what becomes of
    // the package.
    if (screen <= MediaTime{}) return std::unexpected(FinishFailure{true, {}});
    const double duration = seconds(screen);
    session.duration = duration;
    // A sample exactly at the new end stays.
    session.cursor.removeIf([duration](const CursorSample& s) { return s.time > duration; });
    // A track that holds nothing playable is left out rather than listed.
    auto keepTrack = [&](std::optional<QString>& listed, std::string_view name) {
        // A track the record does not list is left alone, even when a file of that name is there.
        if (!listed) return;
        if (hasPlainFile(package, name) && trackLength(package, name, length) > MediaTime{}) return;
        std::error_code ec;
        // Removes a link itself, not what it points to. A failure is ignored: the track leaves the
        // record either way.
        fs::remove(package / name, ec);
        listed.reset();
    };
    keepTrack(session.micFileName, RecordingSession::micName);
    keepTrack(session.cameraFileName, RecordingSession::cameraName);
    session.packageURL.reset();
    // This must succeed before the journal goes. On failure the journal and the staged files are
    // still there, and unfinished() lists the package again at another try.
    if (auto written = RecordingStore::write(session, package / RecordingSession::sessionName); !written)
        return std::unexpected(FinishFailure{false, written.error().description()});
    std::error_code ec;
    fs::remove(package / fileName, ec);
    removeTemporaries(package);
    return session;
}

std::vector<fs::path> unfinished(const fs::path& library) {
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code: `ec` steers the loop, and trouble with one entry must not end the
        // listing.
        std::error_code statusError;
        if (it->symlink_status(statusError).type() != fs::file_type::directory || statusError) continue;
        if (!isPackageName(it->path().filename())) continue;
        if (!hasPlainFile(it->path(), fileName) || fs::exists(it->path() / RecordingSession::sessionName, statusError))
            continue;
        candidates.push_back(it->path());
    }
    return candidates;
}

std::vector<Recovery> recover(const std::vector<fs::path>& packages, const fs::path& library,
                              const LengthReader& length) {
    std::vector<Recovery> done;
    for (const fs::path& package : packages) {
        // The folder is opened once, and the journal and the staged records are read through that
        // descriptor.
        auto dir = package_files::openFolder(package);
        if (!dir) continue;
        auto text = package_files::readRegularAt(dir->get(), fileName, maxBytes);
        if (!text) continue;
        auto session = decodeSession(QByteArrayView(text->data(), qsizetype(text->size())));
        // Without a readable journal the package is skipped here, before staged records are
        // considered, so one of those alone does not finish a take.
        if (!session) continue;
        // A take cut short while its tracks completed has its whole record
        // staged beside the journal.
        if (std::optional<RecordingSession> staged = stagedSession(dir->get(), package)) session = *std::move(staged);
        const QString name = QString::fromStdString(package.stem().string());
        // The folder's present name wins over the one in the record.
        session->folderName = name;
        auto finished = finishFromTracks(package, *std::move(session), length);
        // A package that could not be finished for another reason, such as a session file that
        // cannot be written, is not reported and stays as it is; so does one that removePackage
        // refuses.
        if (finished) {
            done.push_back({name, false});
        } else if (finished.error().nothingRecorded && removePackage(package, library)) {
            done.push_back({name, true});
        }
    }
    return done;
}

}  // namespace pelmar::TakeJournal
