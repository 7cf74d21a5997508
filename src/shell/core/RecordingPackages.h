#pragma once

#include <QString>
#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

namespace pelmar {

// A loaded recording, as far as the shell sees it: which package it came from.
struct RecordingSession {
    std::filesystem::path package;
    bool operator==(const RecordingSession&) const = default;
};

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
// renderer and the video editor. Those subsystems install the real services;
// until then there is nothing to migrate, a package loads as itself and the
// editor opens nothing.
class RecordingPackages {
public:
    virtual ~RecordingPackages() = default;

    // Moves every recording of the library's legacy ".recordings" folder into
    // a package of its own; the failures, empty when all moved.
    virtual std::vector<LegacyRecordingFailure> migrateLegacy(const std::filesystem::path& library) = 0;
    // Loads a package; the error is a user-facing sentence.
    virtual std::expected<RecordingSession, QString> load(const std::filesystem::path& package) = 0;
    virtual std::unique_ptr<VideoRenderer> makeRenderer() = 0;
    // Shows the video editor for the recording: brings an open window for it
    // forward or makes a new one with `renderer`.
    virtual void openEditor(const RecordingSession& session, std::unique_ptr<VideoRenderer> renderer) = 0;

    static RecordingPackages& shared();
    // nullptr restores the services that do nothing. Not owned.
    static void install(RecordingPackages* services);
};

}  // namespace pelmar
