#pragma once

#include <QString>
#include <variant>

namespace pelmar {

// Why a preview or an export of a recording failed. `writer` and `reader`
// carry a text: the step that was refused, or the media library's own
// description of its failure ("unknown" when it gave none).
struct RenderError {
    enum class Kind {
        writer,           // writing the exported movie failed
        reader,           // reading the recording's tracks failed
        noVideoTrack,     // the screen movie has no (usable) video track
        nothingToExport,  // the edit cuts out every part of the recording
        missingFrame,     // a frame had no screen picture to draw from
        tooLong,          // the edit would play for longer than maxOutputSeconds
    };

    // The longest output a preview or an export makes.
    static constexpr double maxOutputSeconds = 24 * 60 * 60;

    Kind kind = Kind::missingFrame;
    QString detail;  // writer and reader only

    static RenderError writer(QString detail) { return {Kind::writer, std::move(detail)}; }
    static RenderError reader(QString detail) { return {Kind::reader, std::move(detail)}; }
    static RenderError noVideoTrack() { return {Kind::noVideoTrack, {}}; }
    static RenderError nothingToExport() { return {Kind::nothingToExport, {}}; }
    static RenderError missingFrame() { return {Kind::missingFrame, {}}; }
    static RenderError tooLong() { return {Kind::tooLong, {}}; }

    bool operator==(const RenderError&) const = default;

    // The sentence the editor and the record card show:
    //   "Writing the export failed: append failed"
    //   "Reading the recording failed: A track output was refused."
    //   "The recording has no video track."
    //   "Every part of the recording is cut out."
    //   "A source frame was not available."
    //   "The edited video would be longer than 24 hours."
    QString description() const;
};

// The user stopped the render. Not an error: callers show nothing for it.
struct RenderCancelled {
    bool operator==(const RenderCancelled&) const = default;
};

// How a render that does not finish ends.
using RenderFailure = std::variant<RenderError, RenderCancelled>;

}  // namespace pelmar
