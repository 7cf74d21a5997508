// Small records and packages shared by the recording model's tests.
#pragma once

#include "recording-model/core/RecordingStore.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <chrono>
#include <filesystem>
#include <string>

namespace pelmar::test {

inline Clock::TimePoint utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    using namespace std::chrono;
    return sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day)) + hours(hour) +
           minutes(minute) + seconds(second);
}

// A take with a microphone track, two samples and a fraction of a second in
// its set-up time.
inline RecordingSession sampleSession() {
    using namespace std::chrono_literals;
    return RecordingSession{
        .id = QUuid(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}")),
        .folderName = QStringLiteral("Recording 2025-03-01 140509"),
        .micFileName = QStringLiteral("mic.m4a"),
        .cursor = {CursorSample{.time = 0.5, .position = {0.25, 0.75}},
                   CursorSample{.time = 1.25, .position = {1.2, -0.1}, .isClick = true}},
        .duration = 12.5,
        .screenSize = {1920, 1080},
        .created = utc(2025, 3, 1, 14, 5, 9) + 250ms,
    };
}

// The golden file of that name under tests/recording-model/golden; with
// PELMAR_UPDATE_GOLDENS=1 it is written from `actual` first.
inline std::string golden(const std::string& name, const QByteArray& actual) {
    const char* source = std::getenv("PELMAR_SOURCE_DIR");
    if (!source) return {};
    const std::filesystem::path path = std::filesystem::path(source) / "tests/recording-model/golden" / name;
    if (qEnvironmentVariableIntValue("PELMAR_UPDATE_GOLDENS") == 1) writeFile(path, actual.toStdString());
    return readFile(path);
}

// The JSON text of a record, or the failure's sentence.
template <class T>
std::string encoded(const T& value) {
    const auto bytes = RecordingStore::encode(value);
    return bytes ? bytes->toStdString() : bytes.error().description().toStdString();
}

// A package folder with a session record and whichever tracks are asked for.
inline std::filesystem::path makePackage(const std::filesystem::path& library, const std::string& name,
                                         const RecordingSession& session = sampleSession(), bool withTracks = true) {
    const std::filesystem::path package = library / (name + ".pelmarproj");
    std::filesystem::create_directories(package);
    (void)RecordingStore::write(session, package / "session.json");
    if (withTracks) {
        writeFile(package / "screen.mov", "screen");
        if (session.micFileName) writeFile(package / "mic.m4a", "mic");
        if (session.cameraFileName) writeFile(package / "camera.mov", "camera");
    }
    return package;
}

}  // namespace pelmar::test
