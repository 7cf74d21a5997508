/*
 * Creates, opens and checks the package folders that hold recordings, and moves legacy folders
 * into that form. load is strict: it works through one open descriptor of the package and returns
 * the first failed check as an error. loadProject is lenient: an unreadable project file is set
 * aside and the editor still gets a project to work with. JSON is left to RecordingStore, opening
 * files to package_files. The library provider is shared by the whole program and read by folder
 * when a record has no packageURL.
 */
#include "recording-model/core/RecordingSession.h"

#include "recording-model/core/Exact.h"
#include "recording-model/core/PackageFiles.h"
#include "recording-model/core/RecordingStore.h"
#include "shell/core/CaptureLibrary.h"
#include "shell/core/CaptureLibraryDetail.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {

namespace fs = std::filesystem;
using package_files::FileHandle;

namespace {

// Held in a function so that it exists from the first call on, even one made while other statics
// are still being set up.
std::function<fs::path()>& libraryProvider() {
    static std::function<fs::path()> provider;
    return provider;
}

fs::path pathOf(const QString& name) { return fs::path(QFile::encodeName(name).toStdString()); }

QString nameOf(const fs::path& path) { return QFile::decodeName(path.c_str()); }

// "<name>.pelmarproj"
fs::path packageName(const QString& name) {
    return pathOf(name + u'.' + QLatin1StringView(RecordingSession::packageExtension));
}

// The absolute path with links, "." and ".." resolved. realpath fails for a path that does not
// exist, which comes back as nothing; the buffer it returns is malloc memory, so free must release
// it.
std::optional<std::string> resolved(const fs::path& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string text(real);
    std::free(real);
    return text;
}

// lstat does not follow a final link, so a link whose target is gone still counts as something
// there. A failed look reads as free; the move after it has the last word.
bool somethingAt(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The package's project file, set aside under the first free damaged name;
// earlier damaged copies are kept.
void setAside(const fs::path& folder) {
    const fs::path project = folder / RecordingSession::projectName;
    const std::string base = std::string(RecordingSession::projectName) + ".damaged";
    // Tries "project.json.damaged", then "-2", "-3" and so on up to "-1000". After any other
    // error, or with all these names taken, the project file stays where it is.
    for (int n = 1; n <= 1000; ++n) {
        const fs::path aside = folder / (n == 1 ? base : base + '-' + std::to_string(n));
        // Cleared first so that the test below sees the error of this move and not one left from
        // earlier.
        errno = 0;
        if (Capture::detail::moveNoReplace(project, aside)) return;
        if (errno != EEXIST) return;
    }
}

// Why the entry `name` of the package `dir` is not a track file, from the
// error of opening it; nothing when the failure was of another kind.
std::optional<QString> notAFile(int dir, std::string_view name, int error) {
    const QString instead = QStringLiteral(", not a file inside the package");
    if (error == ENOENT) return QStringLiteral("is missing from the package");
    if (error == ELOOP) return QStringLiteral("is a link") + instead;
    if (error != EINVAL) return std::nullopt;
    // A second look, again without following a link, picks the wording. If it fails or shows
    // another kind, the general "is a special file" is used.
    struct stat st {};
    if (::fstatat(dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return QStringLiteral("is a folder") + instead;
        if (S_ISFIFO(st.st_mode)) return QStringLiteral("is a named pipe") + instead;
    }
    return QStringLiteral("is a special file") + instead;
}

}  // namespace

// Qt's own == for points tolerates small differences, so the position goes through exact::equal.
bool CursorSample::operator==(const CursorSample& o) const {
    return time == o.time && exact::equal(position, o.position) && isClick == o.isClick && isKeyPress == o.isKeyPress;
}

PackageTracks::PackageTracks(int screen, int mic, int camera) : screen_(screen), mic_(mic), camera_(camera) {}

PackageTracks::~PackageTracks() {
    for (const int fd : {screen_, mic_, camera_})
        if (fd >= 0) ::close(fd);
}

// The chain stops at the first difference, so takes with different ids are told apart before their
// cursor lists are walked.
bool RecordingSession::operator==(const RecordingSession& o) const {
    return id == o.id && folderName == o.folderName && screenFileName == o.screenFileName &&
           micFileName == o.micFileName && cameraFileName == o.cameraFileName && cursor == o.cursor &&
           duration == o.duration && exact::equal(screenSize, o.screenSize) && created == o.created &&
           packageURL == o.packageURL;
}

void RecordingSession::setLibraryProvider(std::function<fs::path()> provider) {
    libraryProvider() = std::move(provider);
}

fs::path RecordingSession::folder() const {
    if (packageURL) return *packageURL;
    const fs::path library = libraryProvider() ? libraryProvider()() : fs::path();
    return library / packageName(folderName);
}

std::expected<RecordingSession::NewFolder, RecordingError> RecordingSession::makeFolder(const fs::path& library,
                                                                                        Clock::TimePoint created) {
    std::error_code ec;
    // A folder that already exists is no error here.
    fs::create_directories(library, ec);
    if (ec)
        return std::unexpected(
            RecordingError{RecordingError::Kind::noFolder, library, RecordingError::reason(ec.value())});
    const QString base = QStringLiteral("Recording ") + Capture::stamp(created);
    QString name = base;
    // The plain name is tried first; when it is taken, counter 2 gives "Recording <stamp>-2", then
    // "-3". The upper bound ends the search, and the error then carries EEXIST as its reason.
    for (int counter = 2;; ++counter) {
        const fs::path url = library / packageName(name);
        // Without parents, so that a name taken meanwhile fails instead of being shared.
        if (::mkdir(url.c_str(), 0777) == 0) return NewFolder{name, url};
        if (errno != EEXIST || counter > 100000)
            return std::unexpected(RecordingError{RecordingError::Kind::noFolder, url, RecordingError::reason(errno)});
        name = base + u'-' + QString::number(counter);
    }
}

std::expected<RecordingSession, RecordingError> RecordingSession::load(const fs::path& url) {
    using Kind = RecordingError::Kind;
    // A folder named with a final slash is still that folder.
    const fs::path package = url.has_filename() ? url : url.parent_path();
    const auto refuse = [&](Kind kind) { return std::unexpected(RecordingError{kind, package, {}}); };
    const std::string extension = package.extension().string();  // with its dot
    // The comparison is case-sensitive. A folder named just ".pelmarproj" has no extension for
    // std::filesystem and is refused; the empty test also keeps substr(1) from throwing.
    if (extension.empty() || std::string_view(extension).substr(1) != packageExtension)
        return refuse(Kind::notAProject);

    // Everything below is found through this one descriptor of the package.
    const fs::path sessionFile = package / sessionName;
    std::expected<FileHandle, int> dir = package_files::openFolder(package);
    if (!dir)
        return std::unexpected(RecordingError{Kind::unreadable, sessionFile, RecordingError::reason(dir.error())});
    std::expected<std::string, QString> bytes = package_files::readRegularAt(dir->get(), sessionName, maxSessionBytes);
    if (!bytes) return std::unexpected(RecordingError{Kind::unreadable, sessionFile, bytes.error()});
    std::expected<RecordingSession, RecordingError> session = RecordingStore::decodeSession(*bytes);
    if (!session) {
        // decodeSession knows only the bare file name, so the full path is put in here.
        session.error().path = sessionFile;
        return session;
    }
    bytes->clear();
    // The name on disk wins over the stored one: a package renamed to "Demo.pelmarproj" gives
    // "Demo", whatever session.json says.
    session->folderName = nameOf(package.stem());
    session->packageURL = package;

    struct stat st {};
    // Follows links, unlike the opening below: a link to an existing file passes here and is then
    // refused as notATrack, while one whose target is gone is reported as missingVideo.
    if (::fstatat(dir->get(), std::string(screenName).c_str(), &st, 0) != 0) return refuse(Kind::missingVideo);

    // Checked by opening: a track is taken only as a regular file directly in
    // the package, never through a link, and stays open for the renderer.
    // A refusal names the track and what is wrong with it.
    const auto open = [&](std::string_view name) -> std::expected<FileHandle, RecordingError> {
        std::expected<FileHandle, int> opened = package_files::openRegularAt(dir->get(), name);
        if (opened) return std::move(*opened);
        const fs::path track = package / name;
        if (const std::optional<QString> what = notAFile(dir->get(), name, opened.error()))
            return std::unexpected(RecordingError{Kind::notATrack, track, *what});
        return std::unexpected(RecordingError{Kind::unreadable, track, RecordingError::reason(opened.error())});
    };
    std::expected<FileHandle, RecordingError> screen = open(screenName);
    if (!screen) return std::unexpected(screen.error());
    FileHandle mic, camera;
    // A listed track that cannot be opened fails the whole load; it is not quietly dropped.
    if (session->micFileName) {
        std::expected<FileHandle, RecordingError> opened = open(micName);
        if (!opened) return std::unexpected(opened.error());
        mic = std::move(*opened);
    }
    if (session->cameraFileName) {
        std::expected<FileHandle, RecordingError> opened = open(cameraName);
        if (!opened) return std::unexpected(opened.error());
        camera = std::move(*opened);
    }
    // The handles give up their descriptors only now that every listed track is open. From here on
    // PackageTracks closes them.
    session->tracks = std::make_shared<const PackageTracks>(screen->release(), mic.release(), camera.release());
    return session;
}

EditorProject RecordingSession::loadProject() const {
    const fs::path dir = folder();
    std::expected<FileHandle, int> folderHandle = package_files::openFolder(dir);
    // Without the folder there is nothing to set aside, so the default project is returned
    // directly.
    if (!folderHandle) return {};
    struct stat st {};
    const std::string name(projectName);
    if (::fstatat(folderHandle->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};

    // Read as it is parsed: a project of many zooms is tens of megabytes.
    std::expected<package_files::RegularFileReader, QString> file =
        package_files::RegularFileReader::open(folderHandle->get(), name, maxProjectBytes);
    if (file) {
        std::expected<EditorProject, RecordingError> project = RecordingStore::decodeProject(*file);
        // To the parser a failed read can look like the end of the text, so a decoded project
        // counts only when the reader reports no failure.
        if (project && !file->failure()) {
            if (std::optional<MusicTrack>& music = project->audio.music) {
                const QUrl& url = music->url;
                const bool local = url.scheme() == QLatin1StringView("file") && url.host().isEmpty();
                // Only the music is dropped, the rest of the project stays. A file URL that names
                // a host is not local.
                if (!local || !isPlainFile(pathOf(url.toLocalFile()), dir)) music.reset();
            }
            return *std::move(project);
        }
    }
    setAside(dir);
    return {};
}

bool RecordingSession::isPlainFile(const fs::path& file, const fs::path& folder) {
    struct stat st {};
    // lstat describes the entry itself, so a link is refused before realpath would follow it.
    if (::lstat(file.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) return false;
    const std::optional<std::string> inside = resolved(folder);
    const std::optional<std::string> path = resolved(file);
    if (!inside || !path) return false;
    // The closing slash keeps neighbours apart: for the folder /lib/A, the file /lib/AB/x starts
    // with "/lib/A" but not with "/lib/A/".
    const std::string prefix = inside->ends_with('/') ? *inside : *inside + '/';
    return path->starts_with(prefix);
}

std::vector<RecordingSession::MigrationFailure> RecordingSession::migrateLegacy(const fs::path& library) {
    const fs::path legacy = library / legacyFolderName;
    std::vector<MigrationFailure> failures;
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // Listed in full before the first move, since moving folders out would change the directory
    // under the iterator. A listing that fails, as when there is no legacy folder, ends the
    // migration with no failures reported.
    for (fs::directory_iterator it(legacy, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return failures;

    for (const fs::directory_entry& entry : entries) {
        // Links stay where they are, whatever they point at.
        std::error_code statusError;
        if (entry.symlink_status(statusError).type() != fs::file_type::directory || statusError) continue;
        const QString name = nameOf(entry.path().filename());
        int counter = 2;
        fs::path target = library / packageName(name);
        // With "Demo.pelmarproj" present, "Demo" goes on to "Demo-2.pelmarproj", then
        // "Demo-3.pelmarproj". counter runs on through both places that raise it, so no name is
        // tried twice.
        for (;;) {
            while (somethingAt(target)) target = library / packageName(name + u'-' + QString::number(counter++));
            errno = 0;
            if (Capture::detail::moveNoReplace(entry.path(), target)) break;
            // Taken between the look and the move: try the next name.
            if (errno == EEXIST && counter < 100000) {
                target = library / packageName(name + u'-' + QString::number(counter++));
                continue;
            }
            // errno is still 0 when the move failed without setting it; EIO then gives the failure
            // a reason.
            failures.push_back({name, RecordingError{RecordingError::Kind::notMoved, entry.path(),
                                                     RecordingError::reason(errno ? errno : EIO)}});
            break;
        }
    }

    bool empty = true;
    for (fs::directory_iterator it(legacy, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != ".DS_Store") empty = false;
    // A folder that failed to move, a link or a stray file keeps the legacy folder in place, and
    // so does a listing cut short by an error.
    if (!ec && empty) fs::remove_all(legacy, ec);
    return failures;
}

}  // namespace pelmar
