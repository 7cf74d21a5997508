#pragma once

// The records an editor project is made of. Plain values: copying one copies
// everything, and they may be copied to any thread. Times are seconds on the
// recording timeline, before cuts and speed changes. Equality compares every
// field in order, ids included, numbers exactly (1 equals 1.0, NaN equals
// nothing). Nothing is clamped: the timeline arithmetic and the renderer guard
// against odd values where they would do harm.

#include "annotate/core/Backdrop.h"
#include "annotate/core/Mark.h"
#include "recording-model/core/CameraFilters.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <array>
#include <optional>

namespace pelmar {

// A kept stretch of the screen video and how fast it plays.
struct VideoSegment {
    QUuid id = QUuid::createUuid();
    double start = 0;
    double end = 0;
    double speed = 1;  // 2 plays twice as fast

    bool operator==(const VideoSegment& other) const;
};

// A zoom into part of the picture; how it eases is EditorProject::zoomRect's.
struct ZoomSegment {
    QUuid id = QUuid::createUuid();
    double start = 0;              // begins to ease in
    double end = 0;                // has eased out
    double level = 2;              // 2 shows half the width and half the height
    QPointF focusPoint{0.5, 0.5};  // normalised like CursorSample::position
    bool followsCursor = true;     // centre on the recorded pointer instead of focusPoint
    bool isOn = true;              // false: kept on the timeline, not applied

    bool operator==(const ZoomSegment& other) const;
};

// The stored drawing of a timed mark, the video counterpart of a screenshot
// Mark. Points are pixels of the screen video, origin top left, y down.
struct MarkShape {
    Mark::Kind kind = Mark::Kind::arrow;
    QPointF from{};
    QPointF to{};
    QList<QPointF> points{};      // a pen stroke; other kinds ignore it
    QString text{};               // a text mark's words, a counter's number
    quint32 colorHex = 0xE8A87C;  // 0xRRGGBB; the top eight bits play no part
    double width = 12;

    // The stroke widths offered for marks.
    static constexpr std::array<double, 3> widths{6, 12, 24};

    bool operator==(const MarkShape& other) const;

    // The Mark this shape draws as: the same kind, points, text and width, the
    // colour from the low 24 bits of colorHex as opaque sRGB.
    Mark mark() const;

    // Moves the start, the end or the whole shape as Mark::drag does; kind,
    // text, colour and width stay.
    void drag(Mark::Handle handle, QPointF point, QPointF delta);
};

// An annotation shown between two times, fading in and out linearly.
struct TimedMark {
    QUuid id = QUuid::createUuid();
    MarkShape shape{};
    double start = 0;      // first moment shown
    double end = 0;        // last moment shown
    double fadeIn = 0.3;   // 0 or less: no fade-in
    double fadeOut = 0.3;  // 0 or less: no fade-out

    bool operator==(const TimedMark& other) const;

    // 0 outside start...end (and for NaN); else the smallest of 1,
    // (t - start) / fadeIn and (end - t) / fadeOut, each fade only when its
    // length is above 0.
    double opacity(double t) const;
};

// The stored form of a Backdrop: it names its preset instead of holding colours.
struct BackgroundStyle {
    QString presetName = QStringLiteral("Sage gradient");
    double padding = 0.08;        // fraction of the video's longer side, on every side
    double cornerRadius = 0.018;  // fraction of the video's longer side
    double shadow = 0.6;          // 0 draws none
    Backdrop::Ratio ratio = Backdrop::Ratio::automatic;

    bool operator==(const BackgroundStyle& other) const;

    // The first of Backdrop::presets() named exactly presetName (case counts),
    // or no preset when none is, with this style's padding, corners, shadow
    // and ratio. An unknown name therefore draws like "None".
    Backdrop backdrop() const;
};

// The camera picture laid over a corner of the video.
struct CameraBubble {
    enum class Shape { circle, rounded, square };
    enum class Corner { topLeft, topRight, bottomLeft, bottomRight };
    static constexpr std::array<Shape, 3> allShapes{Shape::circle, Shape::rounded, Shape::square};
    static constexpr std::array<Corner, 4> allCorners{Corner::topLeft, Corner::topRight, Corner::bottomLeft,
                                                      Corner::bottomRight};

    bool isVisible = true;
    Shape shape = Shape::circle;
    double size = 228;  // diameter in pixels of an output 720 pixels high
    Corner corner = Corner::bottomRight;
    bool isMirrored = false;
    CameraFilter filter = CameraFilter::none;

    bool operator==(const CameraBubble& other) const;
};

// One music file and its linear level.
struct MusicTrack {
    QUrl url;
    double volume = 0.3;

    bool operator==(const MusicTrack& other) const;
};

// How the sound is mixed.
struct AudioMix {
    double micGainDecibels = 0;  // the microphone is multiplied by 10^(gain / 20)
    bool isMuted = false;
    bool normalizes = true;  // stored and shown; the mix does not apply it
    std::optional<MusicTrack> music{};

    bool operator==(const AudioMix& other) const;
};

// How the recorded pointer is redrawn.
struct CursorStyle {
    enum class Look { arrow, dot, hidden };
    static constexpr std::array<Look, 3> allLooks{Look::arrow, Look::dot, Look::hidden};

    Look look = Look::arrow;
    double size = 1.6;
    bool smoothsMovement = true;
    bool highlightsClicks = true;

    bool operator==(const CursorStyle& other) const;
};

// The movie an export writes.
struct ExportSettings {
    enum class Format { mp4, mov };
    enum class Quality { p720, p1080, k4 };
    static constexpr std::array<Format, 2> allFormats{Format::mp4, Format::mov};
    static constexpr std::array<Quality, 3> allQualities{Quality::p720, Quality::p1080, Quality::k4};
    // The speeds the export sheet offers; a stored speed may be any other.
    static constexpr std::array<double, 9> speeds{0.25, 0.5, 0.75, 1, 1.15, 1.25, 1.5, 1.75, 2};

    Format format = Format::mp4;
    Quality quality = Quality::p1080;
    double speed = 1;  // on top of every segment's own speed

    bool operator==(const ExportSettings& other) const;
};

// The stored strings of the variants, which are also their labels:
// "Circle", "Rounded", "Square"; "topLeft", "topRight", "bottomLeft",
// "bottomRight"; "arrow", "dot", "hidden"; "MP4", "MOV"; "720p", "1080p", "4K".
QString rawValue(CameraBubble::Shape shape);
QString rawValue(CameraBubble::Corner corner);
QString rawValue(CursorStyle::Look look);
QString rawValue(ExportSettings::Format format);
QString rawValue(ExportSettings::Quality quality);

}  // namespace pelmar
