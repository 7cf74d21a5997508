/*
 * Runs ffprobe and ffmpeg as child processes and turns their output into values a test can
 * compare. probeTrack() reads the facts about one stream, pictureTimes() lists when the pictures
 * start, and frameAt() uses that list to choose a picture and decode it, which takes two
 * processes. Each run is waited for, up to 60 seconds, and no state is kept between calls. A
 * failed run is not reported as an error: it shows as default values, an empty list or a null
 * image. Both programs must be on the PATH.
 */
#pragma once

// What ffprobe and ffmpeg say about a recorded track, for the tests that
// record for real.
#include "support/PelmarProcess.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <filesystem>
#include <vector>

namespace pelmar::test {

// The defaults are what a test sees when the stream does not exist. The size is then QSize's
// invalid -1 x -1, whereas a sound stream, which has no width or height, gives 0 x 0.
struct TrackProbe {
    QString codec;
    QSize size;
    double frameRate = 0;  // average: frames over duration
    int frames = 0;
    double duration = 0;   // of the stream, seconds
    QString pixelFormat;
    QString colourSpace;
    int sampleRate = 0;
    int channels = 0;
};

// The stream is named in FFmpeg's own syntax: v:0 is the first video stream and a:0 the first
// sound stream.
inline TrackProbe probeTrack(const std::filesystem::path& file, const char* stream = "v:0") {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QString::fromLatin1(stream),
             QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=codec_name,width,height,avg_frame_rate,nb_read_packets,duration,pix_fmt,"
                            "color_space,sample_rate,channels"),
             QStringLiteral("-of"), QStringLiteral("json"), QString::fromStdString(file.string())});
    p.waitForFinished(60000);
    const QJsonArray streams = QJsonDocument::fromJson(p.readAllStandardOutput()).object().value(u"streams").toArray();
    TrackProbe t;
    if (streams.isEmpty()) return t;
    const QJsonObject s = streams.first().toObject();
    t.codec = s.value(u"codec_name").toString();
    t.size = QSize(s.value(u"width").toInt(), s.value(u"height").toInt());
    const QStringList rate = s.value(u"avg_frame_rate").toString().split(u'/');
    // ffprobe gives the rate as a fraction: 30000/1001 becomes about 29.97. An unknown rate comes
    // as 0/0, and the check on the divisor then leaves 0.
    if (rate.size() == 2 && rate[1].toDouble() > 0) t.frameRate = rate[0].toDouble() / rate[1].toDouble();
    // ffprobe writes this count, the duration and the sample rate as JSON strings, but width,
    // height and channels as numbers. QJsonValue::toInt() gives 0 for a string, so the detour
    // through toString() is needed.
    t.frames = s.value(u"nb_read_packets").toString().toInt();
    t.duration = s.value(u"duration").toString().toDouble();
    t.pixelFormat = s.value(u"pix_fmt").toString();
    t.colourSpace = s.value(u"color_space").toString();
    t.sampleRate = s.value(u"sample_rate").toString().toInt();
    t.channels = s.value(u"channels").toInt();
    return t;
}

// The presentation times of a track's pictures, in seconds.
inline std::vector<double> pictureTimes(const std::filesystem::path& file) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
             QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"), QStringLiteral("-of"),
             QStringLiteral("csv=p=0"), QString::fromStdString(file.string())});
    p.waitForFinished(60000);
    std::vector<double> times;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) times.push_back(line.trimmed().toDouble());
    // Packets come in decoding order, which differs from the order of display when the encoder
    // uses B-frames. frameAt() relies on ascending times.
    std::sort(times.begin(), times.end());
    return times;
}

// The picture shown at `seconds` into a track: the last one that starts by then.
inline QImage frameAt(const std::filesystem::path& file, double seconds) {
    // The last time that is not later than the wanted one wins. With pictures at 0, 0.04 and 0.08,
    // asking for 0.05 gives 0.04; a time before the first picture leaves 0.
    double start = 0;
    for (double t : pictureTimes(file))
        if (t <= seconds) start = t;
    QProcess p;
    // Because -ss follows -i, ffmpeg decodes from the beginning and drops pictures before that
    // time, instead of jumping to a key frame. Going back 0.5 ms, from 0.04 to 0.0395, keeps
    // rounding from dropping the wanted picture itself.
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), QString::fromStdString(file.string()),
             QStringLiteral("-ss"), QString::number(std::max(0.0, start - 0.0005), 'f', 4), QStringLiteral("-frames:v"), QStringLiteral("1"),
             QStringLiteral("-f"), QStringLiteral("image2pipe"), QStringLiteral("-vcodec"), QStringLiteral("png"),
             QStringLiteral("-")});
    p.waitForFinished(60000);
    return QImage::fromData(p.readAllStandardOutput(), "PNG");
}

// Colours within `tolerance` in each channel (the encoder's rounding).
inline bool near(QRgb a, QRgb b, int tolerance = 24) {
    // The limit is inclusive: 200 against 224 passes with the default, 200 against 225 does not.
    // Alpha is not compared.
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

}  // namespace pelmar::test
