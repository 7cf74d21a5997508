// A clip whose frames say their own number, with a tone, and a package
// holding it, for the video editor's tests (the end-to-end ones too, which
// cannot include the renderer's media fixtures beside the process helpers).
#pragma once

#include "recording-model/core/RecordingStore.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QRgb>
#include <QStringList>
#include <cmath>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace pelmar::test {

// 320 x 180 at 30 frames a second for `seconds`, lossless, a key frame every
// second: frame n is one flat colour, red 4 (n mod 64), green 4 (n div 64),
// blue 200; with a 1 kHz tone (AAC, stereo). Made by the ffmpeg command once
// and kept beside the test output; empty when ffmpeg fails.
inline std::filesystem::path indexMovie(int seconds = 4) {
    namespace fs = std::filesystem;
    const fs::path folder = outputDir().parent_path() / "test-media";
    fs::create_directories(folder);
    const fs::path file = folder / ("editor-index-" + std::to_string(seconds) + "s.mov");
    if (fs::exists(file)) return file;
    const fs::path part = folder / (".part-" + std::to_string(::getpid()) + "-" + file.filename().string());
    const QString length = QString::number(seconds);
    const QStringList args{
        "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
        "color=c=black:s=320x180:r=30:d=" + length + ",format=rgb24,geq=r='4*mod(N\\,64)':g='4*floor(N/64)':b=200",
        "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:d=" + length,
        "-frames:v", QString::number(seconds * 30), "-c:v", "libx264rgb", "-qp", "0", "-g", "30", "-pix_fmt",
        "bgr0", "-c:a", "aac", "-ac", "2", "-shortest", QString::fromStdString(part.string())};
    std::error_code ec;
    if (QProcess::execute("ffmpeg", args) != 0) {
        fs::remove(part, ec);
        return {};
    }
    fs::rename(part, file, ec);
    return ec ? fs::path() : file;
}

// The frame number a picture of indexMovie() shows at `point`; none when the
// colour is not one of them.
inline std::optional<int> frameIndex(const QImage& picture, QPoint point) {
    if (picture.isNull() || !picture.rect().contains(point)) return std::nullopt;
    const QRgb pixel = picture.pixel(point);
    if (std::abs(qBlue(pixel) - 200) > 6) return std::nullopt;
    return int(std::lround(qRed(pixel) / 4.0)) + 64 * int(std::lround(qGreen(pixel) / 4.0));
}

// A project that shows the screen picture alone, whole and unchanged.
inline EditorProject plainProject(double duration) {
    EditorProject project;
    project.segments = {VideoSegment{QUuid::createUuid(), 0, duration, 1}};
    project.background.presetName = QStringLiteral("None");
    project.background.padding = 0;
    project.background.cornerRadius = 0;
    project.autoZoomEnabled = false;
    project.cursor.look = CursorStyle::Look::hidden;
    return project;
}

// A package "Take.pelmarproj" in `folder` holding `movie` as its screen and
// `session` (named "Take"), with `project` when given.
inline std::filesystem::path makeTake(const std::filesystem::path& folder, const std::filesystem::path& movie,
                                      RecordingSession session, const std::optional<EditorProject>& project = {}) {
    namespace fs = std::filesystem;
    const fs::path package = folder / "Take.pelmarproj";
    fs::create_directories(package);
    fs::copy_file(movie, package / "screen.mov", fs::copy_options::overwrite_existing);
    session.folderName = QStringLiteral("Take");
    if (!RecordingStore::write(session, package / "session.json")) return {};
    if (project && !RecordingStore::write(*project, package / "project.json")) return {};
    return package;
}

}  // namespace pelmar::test
