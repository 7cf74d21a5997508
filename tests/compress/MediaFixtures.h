#pragma once

// Movies and sound for the media tests, made with the ffmpeg command from
// synthetic sources, and what ffprobe and ImageMagick read back from the
// outputs.
#include "compress/CompressTestSupport.h"
#include "support/MovieBoxes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pelmar::test {

// ffmpeg -y <args> <output>; true when it wrote the file.
inline bool ffmpeg(const QStringList& args, const std::filesystem::path& output) {
    return runTool("ffmpeg", QStringList{"-v", "error", "-y"} + args + QStringList{qs(output)}).exitCode == 0;
}

// A tool's standard output when it succeeded.
inline std::optional<QByteArray> toolOutput(const QString& program, const QStringList& args) {
    ToolRun run = runTool(program, args);
    if (run.exitCode != 0) return std::nullopt;
    return run.out;
}

// What ffprobe reads of a file: the format and its streams.
struct Probe {
    QJsonObject format;
    std::vector<QJsonObject> streams;

    const QJsonObject* stream(const QString& type, int nth = 0) const {
        for (const QJsonObject& s : streams)
            if (s["codec_type"].toString() == type && nth-- == 0) return &s;
        return nullptr;
    }
    int count(const QString& type) const {
        int n = 0;
        for (const QJsonObject& s : streams) n += s["codec_type"].toString() == type;
        return n;
    }
    double duration() const { return format["duration"].toString().toDouble(); }
    QString tag(const QString& key) const { return format["tags"].toObject()[key].toString(); }
};

inline std::optional<Probe> ffprobe(const std::filesystem::path& file) {
    const std::optional<QByteArray> json = toolOutput(
        "ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", qs(file)});
    if (!json) return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(*json).object();
    Probe probe{root["format"].toObject(), {}};
    for (const QJsonValue& s : root["streams"].toArray()) probe.streams.push_back(s.toObject());
    return probe;
}

// The rotation of the stream's display matrix as ffprobe states it
// (counter-clockwise degrees), 0 when there is none.
inline int rotationOf(const QJsonObject& stream) {
    for (const QJsonValue& side : stream["side_data_list"].toArray())
        if (side.toObject()["side_data_type"].toString() == "Display Matrix")
            return side.toObject()["rotation"].toInt();
    return 0;
}

// Writes a 90° clockwise display matrix into the first track header of an
// MP4 file whose picture is `height` high (ffmpeg 5.1's command line cannot
// set one).
inline bool turnFirstTrack(const std::filesystem::path& file, int height) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t box = bytes.find("tkhd");
    if (box == std::string::npos) return false;
    const bool version1 = bytes[box + 4] == 1;
    std::size_t at = box + 4 + 4 + (version1 ? 32 : 20) + 16;
    const std::int32_t matrix[9] = {0, 0x10000, 0, -0x10000, 0, 0, height << 16, 0, 0x40000000};
    for (const std::int32_t v : matrix)
        for (int shift = 24; shift >= 0; shift -= 8) bytes[at++] = static_cast<char>((std::uint32_t(v) >> shift) & 0xFF);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// Synthetic sources for ffmpeg's lavfi input.
inline QStringList movingPicture(const QString& size, int fps, double seconds) {
    return {"-f", "lavfi", "-i", QString("testsrc2=s=%1:r=%2:d=%3").arg(size).arg(fps).arg(seconds)};
}
// A mono tone; "-ac 2" on the output makes it stereo.
inline QStringList tone(double seconds, int rate = 48000) {
    return {"-f", "lavfi", "-i", QString("sine=frequency=440:sample_rate=%1:d=%2").arg(rate).arg(seconds)};
}

}  // namespace pelmar::test
