// Movies and sound for the renderer's tests, made by the ffmpeg command
// once and kept in the build tree; packages holding them; and what ffprobe
// and ffmpeg read back from exported movies.
#pragma once

#include "recording-model/core/RecordingStore.h"
#include "render/DesktopPage.h"
#include "render/core/Footage.h"
#include "support/MovieBoxes.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace pelmar::test {

namespace fs = std::filesystem;

inline QString qs(const fs::path& path) { return QString::fromStdString(path.string()); }

struct Run {
    int code = -1;
    QByteArray out;
};

inline Run run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput()};
}

// "test-media" beside the test output: fixtures outlive a run there.
inline fs::path mediaCache() {
    const fs::path folder = outputDir().parent_path() / "test-media";
    fs::create_directories(folder);
    return folder;
}

// The file that "ffmpeg ARGS FILE" makes, made on first use. Its name holds a
// hash of the arguments, so a changed recipe makes a new file; it appears by
// rename, so test binaries running side by side never see half of one.
// Empty when ffmpeg fails.
inline fs::path media(const std::string& name, const QStringList& args) {
    const QByteArray hash = QCryptographicHash::hash(args.join('\n').toUtf8(), QCryptographicHash::Sha1).toHex().left(10);
    const fs::path file = mediaCache() / (hash.toStdString() + "-" + name);
    if (fs::exists(file)) return file;
    const fs::path part = mediaCache() / (".part-" + std::to_string(::getpid()) + "-" + name);
    const Run made = run("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y"} + args + QStringList{qs(part)});
    std::error_code ec;
    if (made.code != 0) {
        fs::remove(part, ec);
        return {};
    }
    fs::rename(part, file, ec);
    return ec ? fs::path() : file;
}

inline QStringList lavfi(const QString& graph) { return {"-f", "lavfi", "-i", graph}; }
// One encoder thread: x264's output changes with its thread count, so the
// same recipe would make another file on a machine with other cores.
inline const QStringList h264{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-threads", "1"};
// 320 x 240, 1 s of slowly turning gradients in three named colours running
// corner to corner. Left to itself the source picks its colours and their
// places anew on every run, so each clean build tree tested another movie,
// and about one pick in eight is nearly flat: there the BGRA way's rounding
// through 8-bit RGB errs the same way in every sample instead of averaging out.
inline const QString kCameraGradients = QStringLiteral(
    "gradients=s=320x240:r=30:d=1:speed=0.05:n=3:c0=0x3c64b4:c1=0xc8a050:c2=0x50a070:x0=0:y0=0:x1=319:y1=239");

// 1280 x 720, 2 s of a desktop with a moving window and a 1 kHz tone: H.264 (B-frames) and AAC.
inline fs::path screenMovie() {
    return media("screen.mov", lavfi("sine=frequency=1000:sample_rate=48000:d=2") +
                                   QStringList{"-filter_complex", desktopPage({1280, 720}, 2), "-map", "[v]", "-map",
                                               "0:a"} +
                                   h264 + QStringList{"-c:a", "aac", "-ac", "2"});
}
// 64 x 64, lossless: frame n (at n/30 s) is grey 4n; 64 frames, a key frame every 10.
inline fs::path greyMovie() {
    return media("grey.mov", lavfi("color=c=black:s=64x64:r=30,format=rgb24,geq=r='4*N':g='4*N':b='4*N'") +
                                 QStringList{"-frames:v", "64", "-c:v", "libx264rgb", "-qp", "0", "-g", "10",
                                             "-pix_fmt", "bgr0"});
}
// The grey frames as H.264 with B-frames, two seconds between key frames.
inline fs::path greyWithBFrames() {
    return media("grey-b.mov", lavfi("color=c=black:s=64x64:r=30,format=rgb24,geq=r='4*N':g='4*N':b='4*N'") +
                                   QStringList{"-frames:v", "64", "-c:v", "libx264", "-qp", "4", "-bf", "3", "-g",
                                               "60", "-pix_fmt", "yuv444p"});
}
// The grey movie starting 0.5 s late: an empty first edit.
inline fs::path delayedGreyMovie() {
    return media("delayed.mov", {"-itsoffset", "0.5", "-i", qs(greyMovie()), "-c", "copy"});
}
// 320 x 240, 1 s of moving gradients, shorter than the screen.
inline fs::path cameraMovie() { return media("camera.mov", lavfi(kCameraGradients) + h264); }
// The microphone: 2 s of 440 Hz, mono AAC.
inline fs::path micSound() {
    return media("mic.m4a", lavfi("sine=frequency=440:sample_rate=48000:d=2") + QStringList{"-c:a", "aac"});
}
// Music: 3 s of 880 Hz, MP3 at 44.1 kHz.
inline fs::path musicSound() {
    return media("music.mp3", lavfi("sine=frequency=880:sample_rate=44100:d=3") + QStringList{"-c:a", "libmp3lame"});
}
// A screen movie with two sound tracks: 440 Hz first, then 1 kHz.
inline fs::path twoTrackMovie() {
    return media("two-tracks.mov", lavfi("testsrc2=s=320x240:r=30:d=1") +
                                       lavfi("sine=frequency=440:sample_rate=48000:d=1") +
                                       lavfi("sine=frequency=1000:sample_rate=48000:d=1") + h264 +
                                       QStringList{"-map", "0", "-map", "1", "-map", "2", "-c:a", "aac"});
}
// A "screen.mov" with sound only.
inline fs::path soundOnlyMovie() {
    return media("sound-only.mov", lavfi("sine=frequency=440:sample_rate=48000:d=1") + QStringList{"-c:a", "aac"});
}
// 2 s of exact samples: silence, then 0.5 from sample 48000 on (16-bit WAV).
inline fs::path stepSound() {
    return media("step.wav", lavfi("aevalsrc=exprs='if(gte(n,48000),0.5,0)':s=48000:d=2") +
                                 QStringList{"-c:a", "pcm_s16le"});
}
// A 1 kHz tone, 1 s, 16-bit WAV.
inline fs::path toneSound() {
    return media("tone.wav", lavfi("sine=frequency=1000:sample_rate=48000:d=1") + QStringList{"-c:a", "pcm_s16le"});
}
// An HLS playlist (its segment beside it in the cache).
inline fs::path playlist() {
    return media("playlist.m3u8", lavfi("testsrc2=s=64x64:r=30:d=1") + h264 +
                                      QStringList{"-f", "hls", "-hls_time", "1", "-hls_segment_filename",
                                                  qs(mediaCache() / "playlist-%d.ts")});
}

// The first video (or sound) track of a file of the media cache.
inline std::optional<Footage> footage(const fs::path& file, bool audio = false, MediaKind kind = MediaKind::music) {
    auto opened = MediaFile::openInside(file, file.parent_path());
    if (!opened) return std::nullopt;
    auto loaded = Footage::load(*opened, kind, audio);
    return loaded ? *loaded : std::nullopt;
}

// A package "Take.pelmarproj" in `folder` with the given tracks copied in
// under their fixed names, a session naming them and, when given, a project.
struct PackageContents {
    fs::path screen{};
    fs::path mic{};     // none when empty
    fs::path camera{};  // none when empty
    std::optional<EditorProject> project{};
    RecordingSession session{};
};

inline fs::path makePackage(const fs::path& folder, PackageContents take) {
    const fs::path package = folder / "Take.pelmarproj";
    fs::create_directories(package);
    fs::copy_file(take.screen, package / "screen.mov", fs::copy_options::overwrite_existing);
    if (!take.mic.empty()) {
        fs::copy_file(take.mic, package / "mic.m4a", fs::copy_options::overwrite_existing);
        take.session.micFileName = QStringLiteral("mic.m4a");
    }
    if (!take.camera.empty()) {
        fs::copy_file(take.camera, package / "camera.mov", fs::copy_options::overwrite_existing);
        take.session.cameraFileName = QStringLiteral("camera.mov");
    }
    take.session.folderName = QStringLiteral("Take");
    if (!RecordingStore::write(take.session, package / "session.json")) return {};
    if (take.project && !RecordingStore::write(*take.project, package / "project.json")) return {};
    return package;
}

// What ffprobe reads of a file.
struct Probe {
    QJsonObject format;
    std::vector<QJsonObject> streams;

    const QJsonObject* stream(const QString& type) const {
        for (const QJsonObject& s : streams)
            if (s["codec_type"].toString() == type) return &s;
        return nullptr;
    }
};

inline std::optional<Probe> ffprobe(const fs::path& file) {
    const Run probed =
        run("ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", qs(file)});
    if (probed.code != 0) return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(probed.out).object();
    Probe probe{root["format"].toObject(), {}};
    for (const QJsonValue& s : root["streams"].toArray()) probe.streams.push_back(s.toObject());
    return probe;
}

// The presentation times of the video packets, in order, as ffprobe states them.
inline std::vector<double> videoTimes(const fs::path& file) {
    const Run probed = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                                       "-of", "csv=p=0", qs(file)});
    std::vector<double> times;
    for (const QByteArray& line : probed.out.split('\n'))
        if (!line.trimmed().isEmpty()) times.push_back(line.trimmed().toDouble());
    std::sort(times.begin(), times.end());
    return times;
}

// Frames `indices` (ascending) of a movie's video as ffmpeg decodes them,
// pictures of `size`; fewer when the movie has fewer.
inline std::vector<QImage> decodedFrames(const fs::path& file, const std::vector<int>& indices, QSize size) {
    QStringList picks;
    for (const int index : indices) picks << QStringLiteral("eq(n\\,%1)").arg(index);
    const Run decoded = run("ffmpeg", {"-v", "error", "-nostdin", "-i", qs(file), "-vf",
                                       QStringLiteral("select='%1'").arg(picks.join('+')), "-vsync", "passthrough",
                                       "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const qsizetype bytes = qsizetype(size.width()) * size.height() * 3;
    std::vector<QImage> frames;
    for (qsizetype at = 0; bytes > 0 && at + bytes <= decoded.out.size(); at += bytes)
        frames.push_back(QImage(reinterpret_cast<const uchar*>(decoded.out.constData() + at), size.width(),
                                size.height(), size.width() * 3, QImage::Format_RGB888)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return frames;
}

// A movie's sound as ffmpeg decodes it: 48 kHz interleaved stereo.
inline std::vector<std::int16_t> decodedSound(const fs::path& file) {
    const Run decoded = run("ffmpeg", {"-v", "error", "-nostdin", "-i", qs(file), "-f", "s16le", "-ac", "2", "-ar",
                                       "48000", "-"});
    std::vector<std::int16_t> samples(std::size_t(decoded.out.size()) / 2);
    std::memcpy(samples.data(), decoded.out.constData(), samples.size() * 2);
    return samples;
}

// Peak signal-to-noise ratio in dB of the BT.709 luma of two pictures of
// one size: how a video's frames are compared, since 4:2:0 movies keep
// colour at half resolution by design (coloured edges alone hold the RGB
// figure near 36 dB). 0 for different sizes.
inline double lumaPsnr(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 0;
    const auto luma = [](QRgb p) { return 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p); };
    double squares = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const double d = luma(a.pixel(x, y)) - luma(b.pixel(x, y));
            squares += d * d;
        }
    const double mse = squares / (double(a.width()) * a.height());
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

// The power of `frequency` in the left channel of interleaved stereo, by
// Goertzel's filter, relative to the channel's whole power (1 for a pure tone).
inline double toneShare(const std::vector<std::int16_t>& stereo, std::size_t from, std::size_t count,
                        double frequency, double rate = 48000) {
    const double w = 2 * std::numbers::pi * frequency / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = from; i < from + count && 2 * i < stereo.size(); ++i) {
        const double x = stereo[2 * i] / 32768.0;
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return energy > 0 ? 2 * power / (double(count) * energy) : 0;
}

// Root mean square of the left channel over a stretch, full scale 1.
inline double rms(const std::vector<std::int16_t>& stereo, std::size_t from, std::size_t count) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = from; i < from + count && 2 * i < stereo.size(); ++i, ++n)
        sum += (stereo[2 * i] / 32768.0) * (stereo[2 * i] / 32768.0);
    return n ? std::sqrt(sum / double(n)) : 0;
}

}  // namespace pelmar::test
