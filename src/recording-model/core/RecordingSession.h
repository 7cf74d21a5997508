#pragma once

#include "platform/core/Clock.h"
#include "recording-model/core/CursorSample.h"
#include "recording-model/core/EditorProject.h"
#include "recording-model/core/RecordingError.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace pelmar {

// The track files of a loaded package, opened relative to the package folder
// without following links, so the files that were checked are the files that
// are read. Shared by the copies of a session and closed with the last. The
// descriptors are read-only and close on exec.
class PackageTracks {
public:
    // Takes ownership; -1 for a track the recording does not have.
    PackageTracks(int screen, int mic, int camera);
    ~PackageTracks();
    PackageTracks(const PackageTracks&) = delete;
    PackageTracks& operator=(const PackageTracks&) = delete;

    int screen() const { return screen_; }
    int mic() const { return mic_; }        // -1 without a microphone track
    int camera() const { return camera_; }  // -1 without a camera track

private:
    int screen_;
    int mic_;
    int camera_;
};

// One finished recording, stored as "session.json" in its package, a folder
// "<folderName>.pelmarproj" directly inside the library folder:
//
//   screen.mov          the screen track, always
//   mic.m4a             the microphone track, when micFileName is present
//   camera.mov          the camera track, when cameraFileName is present
//   session.json        this record, written once when the take stops
//   project.json        the EditorProject, after the editor's first save
//   project.json.damaged[-N]  project files that failed to read, set aside
//
// The recorder builds it when a take stops; nothing rewrites it. Every time
// is on the recording timeline (seconds from the start, pauses removed).
struct RecordingSession {
    QUuid id = QUuid::createUuid();  // fresh for every take
    QString folderName{};            // the package's name without extension
    QString screenFileName = QStringLiteral("screen.mov");
    // Present exactly when the take has that track; only their presence counts,
    // the tracks are always found under their fixed names.
    std::optional<QString> micFileName{};
    std::optional<QString> cameraFileName{};
    QList<CursorSample> cursor{};  // ascending time
    double duration = 0;           // seconds of screen track
    QSizeF screenSize{};           // pixels of the screen track
    Clock::TimePoint created{};    // when the take was set up; stored in whole seconds
    // Not stored: the package the record was loaded from, set by load.
    std::optional<std::filesystem::path> packageURL{};
    // Not stored, not compared: the opened tracks, set by load.
    std::shared_ptr<const PackageTracks> tracks{};

    static constexpr std::string_view screenName = "screen.mov";
    static constexpr std::string_view micName = "mic.m4a";
    static constexpr std::string_view cameraName = "camera.mov";
    static constexpr std::string_view sessionName = "session.json";
    static constexpr std::string_view projectName = "project.json";
    static constexpr std::string_view packageExtension = "pelmarproj";
    static constexpr std::string_view legacyFolderName = ".recordings";

    // "session.json" and "project.json" larger than these are refused unread.
    static constexpr std::int64_t maxSessionBytes = std::int64_t(256) << 20;
    static constexpr std::int64_t maxProjectBytes = std::int64_t(64) << 20;

    // The ten fields compared in order, packageURL included, numbers exactly.
    bool operator==(const RecordingSession& other) const;

    // Where `folder` looks for the library when a record has no packageURL.
    // The program sets it to the capture library once at start-up, before any
    // other thread asks; unset, such a record's folder is relative to the
    // working directory.
    static void setLibraryProvider(std::function<std::filesystem::path()> provider);

    // The package folder: packageURL when set, else the library folder joined
    // with folderName + ".pelmarproj".
    std::filesystem::path folder() const;

    struct NewFolder {
        QString name;  // without extension: the take's folderName
        std::filesystem::path url;
    };
    // Creates a new, empty package folder in `library` (made first, with its
    // parents, when missing) named "Recording " + the local stamp of `created`
    // ("yyyy-MM-dd HHmmss"), or that name with "-2", "-3", ... when taken.
    static std::expected<NewFolder, RecordingError> makeFolder(const std::filesystem::path& library,
                                                               Clock::TimePoint created = Clock::current().now());

    // Opens and checks a package, in this order: the extension must be
    // "pelmarproj" (notAProject); "session.json" must read (unreadable) and
    // decode (damaged); folderName and packageURL are then taken from the
    // package itself; "screen.mov" must exist (missingVideo); and every track
    // the record lists must be a regular file in the package, not a link
    // (notATrack, naming the track; unreadable when it cannot be opened).
    // The tracks come back opened in `tracks`.
    static std::expected<RecordingSession, RecordingError> load(const std::filesystem::path& package);

    // The package's project; never fails. No "project.json" gives the default
    // project. One that cannot be read or decoded is moved aside to
    // "project.json.damaged" (or "-2", "-3", ... after it: earlier damaged
    // copies are kept) and the default project comes back. A music track
    // survives only as a local file URL naming a plain file inside the package.
    EditorProject loadProject() const;

    // Whether `file` is a regular file, not itself a link, whose resolved path
    // lies inside the resolved `folder`.
    static bool isPlainFile(const std::filesystem::path& file, const std::filesystem::path& folder);

    struct MigrationFailure {
        QString name;  // the legacy folder's name
        RecordingError error;
    };
    // Moves every folder of the library's ".recordings" into a package of its
    // own, "<name>.pelmarproj" or "<name>-2.pelmarproj", ..., never replacing
    // anything; links and files stay. Removes ".recordings" once nothing but
    // ".DS_Store" is left in it. Returns the folders that could not be moved.
    static std::vector<MigrationFailure> migrateLegacy(const std::filesystem::path& library);
};

}  // namespace pelmar
