// Media compression and conversion against the ffmpeg command line and
// ImageMagick, on files made here with ffmpeg (the video's decoder and
// encoder get two threads on both sides; elsewhere each side's defaults):
//  - 20 s of 1080p30 screen-like video with stereo sound at balanced
//    against `ffmpeg` with the same settings (libx264 at the same preset,
//    profile and bit rate, AAC at 128 kbit/s, faststart):
//    frames per second at least 1.05x the command's, size within 3 %;
//  - 3 minutes of stereo MP3 to AAC at balanced against `ffmpeg -c:a aac`:
//    time at most 0.95x;
//  - 10 s of that video to a GIF (10 fps, 480 px) against ffmpeg's
//    palettegen/paletteuse: size and time at most 1.0x;
//  - a 1920x1080 screenshot PNG to HEIC against `convert -quality 90`:
//    time at most 1.0x.
// Both sides run in turns, five times; times are medians and ratios the
// median of the five pairs.
#include "BenchSupport.h"
#include "compress/core/AudioCompression.h"
#include "compress/core/Conversion.h"
#include "compress/core/EnginePlaces.h"
#include "compress/core/MediaTranscode.h"
#include "compress/core/Scratch.h"
#include "compress/core/VideoCompression.h"
#include "platform/core/Folders.h"
#include "platform/core/Modules.h"
#include "shell/core/CaptureLibrary.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using namespace pelmar;

namespace {

constexpr int kThreads = 2;
constexpr int kRuns = 5;

QString qs(const fs::path& p) { return QString::fromStdString(p.string()); }

bool run(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ffmpeg(const QStringList& args) { return run("ffmpeg", QStringList{"-v", "error", "-y"} + args); }

// Seconds of one call, the median of the runs; -1 when a run failed.
struct Timing {
    double ours = -1, theirs = -1;  // median seconds
    double ratio = -1;              // median of ours / theirs over the pairs
    double best = -1;               // ours / theirs of the fastest runs
};

// Runs both sides in turns, so that a change in the machine's load falls on
// both; -1 figures when a run failed.
Timing compare(const std::function<bool()>& ours, const std::function<bool()>& theirs) {
    std::vector<double> a, b, r;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!ours()) return {};
        a.push_back(timer.nsecsElapsed() / 1e9);
        timer.start();
        if (!theirs()) return {};
        b.push_back(timer.nsecsElapsed() / 1e9);
        r.push_back(a.back() / b.back());
    }
    return {bench::median(a), bench::median(b), bench::median(r),
            *std::min_element(a.begin(), a.end()) / *std::min_element(b.begin(), b.end())};
}

// One engine call whose result replaces the previous run's, kept in `last`.
std::function<bool()> engineRun(fs::path& last, std::function<std::optional<Capture::CompressionResult>()> work) {
    return [&last, work = std::move(work)] {
        if (!last.empty()) fs::remove_all(last.parent_path());
        const std::optional<Capture::CompressionResult> result = work();
        if (result) last = result->url;
        return result.has_value();
    };
}

// The size line under a timing: megabytes or kilobytes.
void sizes(const fs::path& ours, const fs::path& theirs, double unit, const char* goal) {
    const double a = double(Capture::size(ours)), b = double(Capture::size(theirs));
    std::printf("%-44s pelmar %9.2f %-3s  tool %9.2f %-3s  ratio %.3f  goal %s\n", "  output size", a / unit,
                unit == 1e6 ? "MB" : "kB", b / unit, unit == 1e6 ? "MB" : "kB", a / b, goal);
}

void removeOutput(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

void line(const char* what, double ours, double theirs, const char* unit, double ratio, const char* goal,
          double best) {
    std::printf("%-44s pelmar %9.2f %-3s  tool %9.2f %-3s  ratio %.3f (fastest runs %.3f)  goal %s\n", what, ours,
                unit, theirs, unit, ratio, best, goal);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    bench::useHome(home.path());
    Modules::addFolder(fs::canonical("/proc/self/exe").parent_path().parent_path());
    Capture::installEnginePlaces({Folders::largeScratch, Capture::supportFolder});
    const fs::path dir = home.path().toStdString();

    // Sources: a scrolling page of text with a playing video in a corner,
    // the kind of thing screen recordings show.
    const fs::path page = dir / "page.txt", screen = dir / "screen.mp4", screen10 = dir / "screen10.mp4";
    {
        QFile text(qs(page));
        text.open(QIODevice::WriteOnly);
        const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
                               "sed", "do", "eiusmod", "tempor", "incididunt", "labore", "magna", "aliqua"};
        unsigned seed = 1;
        for (int l = 0; l < 160; ++l) {
            seed = seed * 1103515245 + 12345;
            const int count = 4 + int(seed >> 16) % 11;
            for (int w = 0; w < count; ++w) {
                seed = seed * 1103515245 + 12345;
                text.write(words[(seed >> 16) % std::size(words)]);
                text.write(w + 1 < count ? " " : "\n");
            }
        }
    }
    const QString filter = QString("[0]drawtext=textfile=%1:x=40:y=20:fontsize=22:line_spacing=5:fontcolor=0x202020,"
                                   "crop=1280:1080:0:'min(3300,t*150)',pad=1920:1080:320:0:color=0xdddddd,"
                                   "drawbox=x=0:y=0:w=1920:h=40:color=0x333333:t=fill[p];[p][1]overlay=x=1400:y=700[v]")
                               .arg(qs(page));
    const fs::path song = dir / "song.mp3", shot = dir / "shot.png";
    if (!ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=1280x4400:r=30:d=20", "-f", "lavfi", "-i",
                 "testsrc2=s=480x270:r=30:d=20", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:d=20",
                 "-filter_complex", filter, "-map", "[v]", "-map", "2", "-ac", "2", "-c:v", "libx264", "-preset",
                 "ultrafast", "-crf", "14", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "256k", qs(screen)}) ||
        !ffmpeg({"-i", qs(screen), "-t", "10", "-c", "copy", qs(screen10)}) ||
        !ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:d=180", "-f", "lavfi", "-i",
                 "anoisesrc=color=pink:amplitude=0.1:sample_rate=44100:d=180", "-filter_complex",
                 "[0][1]amix=inputs=2,pan=stereo|c0=c0|c1=0.8*c0", "-c:a", "libmp3lame", "-b:a", "256k", qs(song)}) ||
        !ffmpeg({"-ss", "5", "-i", qs(screen), "-frames:v", "1", qs(shot)})) {
        std::printf("ffmpeg could not make the sources\n");
        return 1;
    }

    // Video at balanced.
    const fs::path ourVideo = dir / "ours.mp4", cliVideo = dir / "cli.mp4";
    std::optional<Capture::TranscodeJob> job = Capture::videoJob(screen, CompressionLevel::balanced, ourVideo);
    if (!job || job->tracks.size() != 2) return 1;
    job->threads = kThreads;
    const Capture::VideoSettings& v = job->tracks[0].video;
    const Capture::AudioSettings& a = job->tracks[1].audio;
    const Timing video = compare(
        [&] {
            removeOutput(ourVideo);
            return Capture::transcode(*job, {}, {});
        },
        [&] {
            return ffmpeg({"-threads", QString::number(kThreads), "-i", qs(screen), "-c:v", "libx264", "-preset",
                           Capture::x264Preset, "-profile:v", "high", "-pix_fmt", "yuv420p", "-b:v",
                           QString::number(v.bitRate), "-s", QString("%1x%2").arg(v.width).arg(v.height), "-threads",
                           QString::number(kThreads), "-c:a", "aac", "-b:a", QString::number(a.bitRate), "-ar",
                           QString::number(int(a.sampleRate)), "-ac", QString::number(a.channels), "-movflags",
                           "+faststart", qs(cliVideo)});
        });
    const double frames = 600;
    std::printf("video: %dx%d at %lld bit/s, x264 preset %s, %d threads\n", v.width, v.height,
                static_cast<long long>(v.bitRate), Capture::x264Preset, kThreads);
    line("1080p30 screen video, balanced: frames/s", frames / video.ours, frames / video.theirs, "fps",
         1 / video.ratio, ">= 1.05", 1 / video.best);
    sizes(ourVideo, cliVideo, 1e6, "0.97 to 1.03");

    // Audio at balanced.
    fs::path ourAudio;
    const fs::path cliAudio = dir / "cli.m4a";
    const Capture::AudioSettings balanced = Capture::aacSettings(CompressionLevel::balanced, 2);
    const Timing audio = compare(
        engineRun(ourAudio, [&] { return Capture::compressAudio(song, CompressionLevel::balanced); }),
        [&] {
            return ffmpeg({"-i", qs(song), "-vn", "-c:a", "aac", "-b:a", QString::number(balanced.bitRate), "-ar",
                           QString::number(int(balanced.sampleRate)), "-ac", "2", "-f", "ipod", qs(cliAudio)});
        });
    line("3 min MP3 to AAC, balanced: seconds", audio.ours, audio.theirs, "s", audio.ratio, "<= 0.95", audio.best);
    sizes(ourAudio, cliAudio, 1e6, "-");

    // 10 s of video to GIF.
    fs::path ourGif;
    const fs::path cliGif = dir / "cli.gif";
    const Timing gif = compare(
        engineRun(ourGif, [&] { return Capture::convert(screen10, ConvertTarget::gif); }),
        [&] {
            return ffmpeg({"-i", qs(screen10), "-filter_complex",
                           "fps=10,scale=480:-1:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse",
                           qs(cliGif)});
        });
    line("10 s video to GIF, 10 fps 480 px: seconds", gif.ours, gif.theirs, "s", gif.ratio, "<= 1.0", gif.best);
    sizes(ourGif, cliGif, 1e6, "<= 1.0");

    // A screenshot to HEIC.
    fs::path ourHeic;
    const fs::path cliHeic = dir / "cli.heic";
    const Timing heic = compare(
        engineRun(ourHeic, [&] { return Capture::convert(shot, ConvertTarget::heic); }),
        [&] { return run(bench::imageMagick(), {qs(shot), "-quality", "90", qs(cliHeic)}); });
    line("1080p screenshot PNG to HEIC: seconds", heic.ours, heic.theirs, "s", heic.ratio, "<= 1.0", heic.best);
    sizes(ourHeic, cliHeic, 1e3, "-");
    return 0;
}
