#pragma once

#include <QString>
#include <filesystem>

namespace pelmar {

// A failure of the recording model: what went wrong, the package, file or
// folder it concerns, and the detail that completes the sentence.
struct RecordingError {
    enum class Kind {
        notAProject,   // not a recording package
        notATrack,     // a track is not a plain file inside the package; detail: what it is instead
        missingVideo,  // the package has no "screen.mov"
        unreadable,    // a file could not be read; detail: the reason
        damaged,       // a JSON document did not decode; detail: the key path and the problem
        notEncodable,  // a number JSON cannot hold; detail: its key path
        unwritable,    // a file could not be written; detail: the system's reason
        noFolder,      // a folder could not be created; detail: the system's reason
        notMoved,      // a legacy recording could not be moved; detail: the system's reason
    };

    Kind kind = Kind::damaged;
    std::filesystem::path path;
    QString detail;

    bool operator==(const RecordingError&) const = default;

    // The user-facing sentence, built from the last component of `path`:
    //   "Take.pelmarproj is not a pelmar recording."
    //   "Take.pelmarproj has no screen video, so there is nothing to edit."
    //   "screen.mov is a link, not a file inside the package."
    //   "mic.m4a is missing from the package."
    //   "session.json could not be read: Permission denied."
    //   "session.json is damaged: "cursor"[12]."time" is missing."
    //   "project.json could not be written: "zooms"[0]."level" is not a finite number."
    //   "project.json could not be written: No space left on device."
    //   "Recording 2025-03-01 140509.pelmarproj could not be created: Permission denied."
    //   "Monday could not be moved: File name too long."
    QString description() const;

    // The system's sentence for an errno value, without a final full stop.
    static QString reason(int error);
};

}  // namespace pelmar
