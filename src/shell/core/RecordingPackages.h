#pragma once

#include <QString>
#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

namespace pelmar {

// A loaded recording (recording-model/core/RecordingSession.h). The shell
// only hands it from the loader to the editor.
struct RecordingSession;

// A legacy recording that could not be moved into a package of its own.
struct LegacyRecordingFailure {
    QString name;
    QString error;  // the user-facing sentence
    bool operator==(const LegacyRecordingFailure&) const = default;
};

// The renderer of one video editor; every opened package gets a new one.
class VideoRenderer {
public:
    virtual ~VideoRenderer() = default;
};

// What start-up and package opening ask of the recording model, the video
// renderer and the video editor. The program installs the real services at
// start-up; without them there is nothing to migrate, a package loads as no
// session (an empty pointer) and the editor opens nothing.
class RecordingPackages {
public:
    virtual ~RecordingPackages() = default;

    // Moves every recording of the library's legacy ".recordings" folder into
    // a package of its own; the failures, empty when all moved.
    virtual std::vector<LegacyRecordingFailure> migrateLegacy(const std::filesystem::path& library) = 0;
    // Loads and checks a package; the error is a user-facing sentence.
    virtual std::expected<std::shared_ptr<const RecordingSession>, QString> load(
        const std::filesystem::path& package) = 0;
    virtual std::unique_ptr<VideoRenderer> makeRenderer() = 0;
    // Shows the video editor for the recording: brings an open window for it
    // forward or makes a new one with `renderer`.
    virtual void openEditor(std::shared_ptr<const RecordingSession> session,
                            std::unique_ptr<VideoRenderer> renderer) = 0;

    static RecordingPackages& shared();
    // nullptr restores the services that do nothing. Not owned.
    static void install(RecordingPackages* services);
};

}  // namespace pelmar
