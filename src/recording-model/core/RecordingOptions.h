#pragma once

#include <QRectF>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <variant>

namespace pelmar {

// The payloads of RecordingSource's cases (outside it, so that the variant
// can see their defaults).
namespace recording_source {
struct Display {
    quint32 id = 0;
};
struct Window {
    quint32 id = 0;
};
struct Region {
    quint32 displayID = 0;
    QRectF rect{};
};
}  // namespace recording_source

// What one take captures: a whole display, one window, or a rectangle of a
// display. Identifiers are the X server's (RandR output, window id).
struct RecordingSource {
    using Display = recording_source::Display;
    using Window = recording_source::Window;
    using Region = recording_source::Region;

    std::variant<Display, Window, Region> value{};

    static RecordingSource display(quint32 id) { return {Display{id}}; }
    static RecordingSource window(quint32 id) { return {Window{id}}; }
    static RecordingSource region(quint32 displayID, const QRectF& rect) { return {Region{displayID, rect}}; }

    // The same case with equal payloads, rectangles compared exactly.
    bool operator==(const RecordingSource& other) const;
};

// What the recording flow hands to the recorder for one take.
struct RecordingOptions {
    RecordingSource source{};
    std::optional<QString> microphoneID{};  // absent: no microphone track
    std::optional<QString> cameraID{};      // absent: no camera track
    bool capturesSystemAudio = false;
    bool showsClicks = true;
    int countdownSeconds = 3;  // 0 or less starts at once
    int framesPerSecond = 60;  // the stream asks for at most 30

    bool operator==(const RecordingOptions& other) const;
};

}  // namespace pelmar
